// Extra data: values that code outside a module attaches to that module's objects, with
// callbacks that run when such an object is created, copied and freed.
#pragma once

struct PTR_STACK;

// One inside each object that supports extra data: value i belongs to index i.
struct EX_DATA_HOLDER {
  PTR_STACK* values;  // null until the first value is stored
};

using CRYPTO_EX_NEW_FN = int (*)(void* object, void* value, EX_DATA_HOLDER* holder, int index, long argl,
                                 void* argp);
using CRYPTO_EX_FREE_FN = void (*)(void* object, void* value, EX_DATA_HOLDER* holder, int index, long argl,
                                   void* argp);
using CRYPTO_EX_DUP_FN = int (*)(EX_DATA_HOLDER* destination, EX_DATA_HOLDER* source, void* value_pointer,
                                 int index, long argl, void* argp);

// Classes: one per kind of object; further classes are handed out from 100 up.
enum CRYPTO_EX_CLASS : int {
  CRYPTO_EX_CLASS_BIO = 0,
  CRYPTO_EX_CLASS_SSL = 1,
  CRYPTO_EX_CLASS_SSL_CTX = 2,
  CRYPTO_EX_CLASS_SSL_SESSION = 3,
  CRYPTO_EX_CLASS_X509_STORE = 4,
  CRYPTO_EX_CLASS_X509_STORE_CTX = 5,
  CRYPTO_EX_CLASS_RSA = 6,
  CRYPTO_EX_CLASS_DSA = 7,
  CRYPTO_EX_CLASS_DH = 8,
  CRYPTO_EX_CLASS_ENGINE = 9,
  CRYPTO_EX_CLASS_X509 = 10,
  CRYPTO_EX_CLASS_UI = 11,
  CRYPTO_EX_CLASS_ECDSA = 12,
  CRYPTO_EX_CLASS_ECDH = 13,
  CRYPTO_EX_CLASS_FIRST_DYNAMIC = 100,
};

// -1 on failure. Note the argument order: new, dup, free.
[[nodiscard]] int CRYPTO_get_ex_new_index(int ex_class, long argl, void* argp, CRYPTO_EX_NEW_FN new_fn,
                                          CRYPTO_EX_DUP_FN dup_fn, CRYPTO_EX_FREE_FN free_fn);
// Empties the holder, then runs the class's new callbacks. A failure leaves it empty.
[[nodiscard]] int CRYPTO_init_ex_data(int ex_class, void* object, EX_DATA_HOLDER* holder);
// Stores the source's values in the destination, each through its index's dup callback
// when there is one (else the pointer itself). 0 when a value could not be stored.
[[nodiscard]] int CRYPTO_copy_ex_data(int ex_class, EX_DATA_HOLDER* destination, EX_DATA_HOLDER* source);
// Runs the free callbacks and frees the holder's list (not the values).
void CRYPTO_release_ex_data(int ex_class, void* object, EX_DATA_HOLDER* holder);
// Indices below `index` that hold nothing yet read as null afterwards.
[[nodiscard]] int CRYPTO_set_ex_data(EX_DATA_HOLDER* holder, int index, void* value);
void* CRYPTO_fetch_ex_data(const EX_DATA_HOLDER* holder, int index);
int CRYPTO_new_ex_data_class();
void CRYPTO_clear_ex_data_classes();

// The implementation record; a replacement can be installed once, before first use.
struct EX_DATA_OPS {
  int (*new_class)();
  void (*clear_classes)();
  int (*get_new_index)(int ex_class, long argl, void* argp, CRYPTO_EX_NEW_FN new_fn, CRYPTO_EX_DUP_FN dup_fn,
                       CRYPTO_EX_FREE_FN free_fn);
  int (*init_ex_data)(int ex_class, void* object, EX_DATA_HOLDER* holder);
  int (*copy_ex_data)(int ex_class, EX_DATA_HOLDER* destination, EX_DATA_HOLDER* source);
  void (*release_ex_data)(int ex_class, void* object, EX_DATA_HOLDER* holder);
};

const EX_DATA_OPS* CRYPTO_get_ex_data_ops();
// 1 when the record took effect, 0 when one was already in place.
int CRYPTO_set_ex_data_ops(const EX_DATA_OPS* ops);
