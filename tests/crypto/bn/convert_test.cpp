// The number's life and its conversions: growth and its limits, the constant one, copies
// and release, bytes, decimal and hexadecimal text, and hostile text that must fail
// cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/bn/internal.h"
#include "crypto/crypto.h"
#include "support.h"

namespace {

using namespace bn_testing;

// Each case builds numbers with make and from_hex, passes them to the library, and checks what
// comes back as lower-case hex, as raw fields or as queued errors. BnPtr holds the numbers a test
// owns, while one that a parser allocates is freed by hand or handed to a BnPtr. The error queue
// outlives a single call, so the growth and huge-text cases clear it before the calls whose errors
// they list. take_text copies library text before freeing it, and turns null into "(null)" so that
// a failed conversion shows up as a mismatch.
std::string take_text(char* text) {
  std::string out = text != nullptr ? text : "(null)";
  CRYPTO_free(text);
  return out;
}

TEST(BnLife, GrowthIsExactAndBounded) {
  BnPtr a = make();
  EXPECT_EQ(a->flags, BN_FLAG_HEAP_RECORD);
  EXPECT_EQ(a->words, nullptr);
  ASSERT_EQ(bn_expand2(a.get(), 5), a.get());
  EXPECT_EQ(a->allocated, 5);
  // A request below the present size succeeds and gives nothing back: 5 words stay.
  ASSERT_EQ(bn_expand2(a.get(), 3), a.get());
  EXPECT_EQ(a->allocated, 5);
  // Six full words and one bit more round up to 7 words.
  ASSERT_EQ(bn_expand_bits(a.get(), 6 * BN_WORD_BITS + 1), a.get());
  EXPECT_EQ(a->allocated, 7);
  ERR_clear_queue();
  // The limit is exclusive: BN_MAX_WORDS itself is already refused.
  EXPECT_EQ(bn_expand2(a.get(), BN_MAX_WORDS), nullptr);
  // This is the largest 32-bit int, so rounding up to words by first adding BN_WORD_BITS - 1 would
  // overflow; the answer must still be "too long".
  EXPECT_EQ(bn_expand_bits(a.get(), 0x7FFFFFFF), nullptr);
  // The plain struct copy shares the constant's word and carries its static flag, so growth is
  // refused for that reason and not for size.
  BIGNUM one = *BN_value_one();
  EXPECT_EQ(bn_expand2(&one, 2), nullptr);
  const QueuedError too_long = bn_error(BN_F_BN_EXPAND_INTERNAL, BN_R_BIGNUM_TOO_LONG);
  EXPECT_EQ(drain_errors(),
            (std::vector<QueuedError>{too_long, too_long,
                                      bn_error(BN_F_BN_EXPAND_INTERNAL, BN_R_EXPAND_ON_STATIC_BIGNUM_DATA)}));
  // Growing keeps the value.
  BnPtr b = from_hex("123456789abcdef0fedcba9876543210");
  ASSERT_NE(bn_expand2(b.get(), 40), nullptr);
  EXPECT_EQ(to_hex(b.get()), "123456789abcdef0fedcba9876543210");
}

TEST(BnLife, TheConstantOneAndViews) {
  const BIGNUM* one = BN_value_one();
  EXPECT_TRUE(BN_is_one(one));
  EXPECT_EQ(one->used, 1);
  EXPECT_EQ(one->allocated, 1);
  EXPECT_EQ(one->flags, BN_FLAG_STATIC_WORDS);
  BnPtr secret = from_hex("abcdef");
  // The view borrows the secret's words, so the secret must outlive it. Growing by one word has to
  // fail, because moving the words would pull them from under their owner.
  BIGNUM view = BN_consttime_view(secret.get());
  EXPECT_EQ(view.words, secret->words);
  EXPECT_EQ(view.flags, BN_FLAG_STATIC_WORDS | BN_FLAG_CONSTANT_TIME);
  EXPECT_EQ(bn_expand2(&view, secret->allocated + 1), nullptr);
  ERR_clear_queue();
}

TEST(BnLife, CopiesTestsAndRelease) {
  BnPtr a = from_hex("-123456789"), b = make();
  EXPECT_EQ(BN_copy(b.get(), a.get()), b.get());
  EXPECT_EQ(BN_cmp(a.get(), b.get()), 0);
  EXPECT_EQ(BN_copy(a.get(), a.get()), a.get());
  EXPECT_EQ(BN_dup(nullptr), nullptr);
  BnPtr c(BN_dup(a.get()));
  EXPECT_EQ(to_hex(c.get()), "-123456789");
  EXPECT_EQ(c->flags, BN_FLAG_HEAP_RECORD);

  ASSERT_EQ(BN_set_word(b.get(), 0), 1);
  EXPECT_TRUE(BN_is_zero(b.get()) && BN_is_word(b.get(), 0) && !BN_is_odd(b.get()));
  BN_set_negative(b.get(), 1);
  EXPECT_FALSE(BN_is_negative(b.get()));  // zero keeps sign 0
  ASSERT_EQ(BN_set_word(b.get(), 7), 1);
  BN_set_negative(b.get(), 1);
  EXPECT_TRUE(BN_is_negative(b.get()));
  // The comparison with a word takes the sign into account: -7 is not 7.
  EXPECT_FALSE(BN_is_word(b.get(), 7));
  BN_set_negative(b.get(), 0);
  EXPECT_TRUE(BN_is_word(b.get(), 7) && BN_is_odd(b.get()) && !BN_is_one(b.get()));
  EXPECT_EQ(BN_get_word(b.get()), 7u);
  BnPtr two_words = make();
  // Bit BN_WORD_BITS is the lowest bit of the second word, so the value no longer fits one word
  // and BN_get_word answers BN_WORD_MAX.
  ASSERT_EQ(BN_set_bit(two_words.get(), BN_WORD_BITS), 1);
  EXPECT_EQ(BN_get_word(two_words.get()), BN_WORD_MAX);

  BN_wipe(a.get());
  EXPECT_TRUE(BN_is_zero(a.get()) && !BN_is_negative(a.get()));
  // The loop runs to allocated, not used, since old digits could otherwise linger beyond the
  // value's length.
  for (int i = 0; i < a->allocated; ++i) EXPECT_EQ(a->words[i], 0u);

  // A record of the caller's own stays usable after either release.
  BIGNUM local;
  // This record lives on the stack, so a release may free only its words. The pointer is cleared
  // as well, which lets the next BN_set_word allocate afresh.
  BN_init(&local);
  ASSERT_EQ(BN_set_word(&local, 99), 1);
  BN_free(&local);
  EXPECT_NE(local.flags & BN_FLAG_FREED, 0);
  EXPECT_EQ(local.words, nullptr);
  ASSERT_EQ(BN_set_word(&local, 5), 1);
  BN_free_wiped(&local);
  EXPECT_EQ(local.words, nullptr);
  EXPECT_EQ(local.allocated, 0);
  ASSERT_EQ(BN_set_word(&local, 6), 1);
  BN_free(&local);
  BN_free(nullptr);
  BN_free_wiped(nullptr);
  BN_free_wiped(BN_dup(c.get()));
}

TEST(BnConvert, Bytes) {
  // Null bytes are accepted with length 0, and a null destination asks for a new number.
  BnPtr a(BN_bin2bn(nullptr, 0, nullptr));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(BN_is_zero(a.get()));
  const unsigned char five[] = {1, 0, 0, 0, 0};
  ASSERT_EQ(BN_bin2bn(five, 5, a.get()), a.get());
  // 2^32 has 33 bits: two words of 32 bits or one of 64.
  EXPECT_EQ(a->used, words_for_bits(33));
  EXPECT_EQ(to_hex(a.get()), "100000000");
  const unsigned char padded[] = {0, 0, 0, 0, 0, 0x12, 0x34};
  ASSERT_EQ(BN_bin2bn(padded, 7, a.get()), a.get());
  // Leading zero bytes add no words, otherwise seven bytes would take two words of 32 bits.
  EXPECT_EQ(a->used, 1);
  EXPECT_EQ(to_hex(a.get()), "1234");
  EXPECT_EQ(BN_bin2bn(five, -1, nullptr), nullptr);
  EXPECT_EQ(BN_bin2bn(nullptr, 3, nullptr), nullptr);

  unsigned char out[8] = {};
  BnPtr zero = from_hex("0");
  EXPECT_EQ(BN_bn2bin(zero.get(), out), 0);
  BnPtr big = from_hex("-100000000");  // the sign is not written
  ASSERT_EQ(BN_bn2bin(big.get(), out), 5);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 5), std::vector<unsigned char>(five, five + 5));
}

TEST(BnConvert, DecimalAndHexadecimalText) {
  struct Case {
    const char* hex;
    const char* decimal;
    const char* upper;
  };
  // The values sit at 10^9 - 1 and 10^9, at 2^64 and 2^128, and at -10^18. The upper column shows
  // that BN_bn2hex writes whole bytes, so -5 becomes "-05", while zero stays a single "0".
  for (const Case& c : {Case{"0", "0", "0"}, Case{"-5", "-5", "-05"},
                        Case{"3b9aca00", "1000000000", "3B9ACA00"}, Case{"3b9ac9ff", "999999999", "3B9AC9FF"},
                        Case{"10000000000000000", "18446744073709551616", "010000000000000000"},
                        Case{"100000000000000000000000000000000", "340282366920938463463374607431768211456",
                             "0100000000000000000000000000000000"},
                        Case{"-de0b6b3a7640000", "-1000000000000000000", "-0DE0B6B3A7640000"}}) {
    SCOPED_TRACE(c.decimal);
    BnPtr a = from_hex(c.hex);
    EXPECT_EQ(take_text(BN_bn2dec(a.get())), c.decimal);
    EXPECT_EQ(take_text(BN_bn2hex(a.get())), c.upper);
    BIGNUM* back = nullptr;
    // The count returned includes the sign: "-5" gives 2.
    EXPECT_EQ(BN_dec2bn(&back, c.decimal), static_cast<int>(std::strlen(c.decimal)));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(to_hex(back), c.hex);
    // Here back already holds a number, so this parse overwrites it in place.
    EXPECT_EQ(BN_hex2bn(&back, c.upper), static_cast<int>(std::strlen(c.upper)));
    EXPECT_EQ(to_hex(back), c.hex);
    EXPECT_TRUE(well_formed(back));
    BN_free(back);
  }
}

TEST(BnConvert, ParsesStopAtTheFirstOtherCharacter) {
  // In taken, the sign and leading zeros count too; 0 goes with a null value.
  struct Case {
    bool hex;
    const char* text;
    int taken;
    const char* value;  // hex, when taken > 0
  };
  for (const Case& c : {
           Case{true, "-1fx", 3, "-1f"},
           Case{true, "0x", 1, "0"},
           Case{true, "-0", 2, "0"},
           Case{true, "00000000000000000000ab", 22, "ab"},
           Case{false, "12x45", 2, "c"},
           Case{false, "0x", 1, "0"},
           Case{false, "-000", 4, "0"},
           Case{false, "1234567890123456789 tail", 19, "112210f47de98115"},
           // No digits at all: nothing is parsed and the destination is untouched.
           Case{true, "", 0, nullptr},
           Case{true, "-", 0, nullptr},
           Case{true, "zz", 0, nullptr},
           Case{true, "--1", 0, nullptr},
           Case{false, "", 0, nullptr},
           Case{false, "-", 0, nullptr},
           Case{false, "x9", 0, nullptr},
           Case{false, " 9", 0, nullptr},
       }) {
    SCOPED_TRACE(std::string(c.hex ? "hex " : "dec ") + "\"" + c.text + "\"");
    auto parse = c.hex ? BN_hex2bn : BN_dec2bn;
    // A null destination only measures the text. The next two calls cover a null number, which is
    // allocated, and an existing one, which keeps its address.
    EXPECT_EQ(parse(nullptr, c.text), c.taken);
    BIGNUM* fresh = nullptr;
    EXPECT_EQ(parse(&fresh, c.text), c.taken);
    BnPtr reused = from_hex("777");
    BIGNUM* given = reused.get();
    EXPECT_EQ(parse(&given, c.text), c.taken);
    EXPECT_EQ(given, reused.get());
    // A refused text allocates nothing, so there is nothing to free on this path.
    if (c.taken == 0) {
      EXPECT_EQ(fresh, nullptr);
      EXPECT_EQ(to_hex(reused.get()), "777");
      continue;
    }
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(to_hex(fresh), c.value);
    EXPECT_EQ(to_hex(reused.get()), c.value);
    BN_free(fresh);
  }
  BIGNUM* none = nullptr;
  EXPECT_EQ(BN_hex2bn(&none, nullptr), 0);
  EXPECT_EQ(BN_dec2bn(&none, nullptr), 0);
  // Text without digits, or null text, is reported by the 0 alone and queues no error.
  EXPECT_TRUE(drain_errors().empty());
}

TEST(BnConvert, HugeTextParsesOrFailsWithBignumTooLong) {
  // Twenty million digits: hexadecimal parses in one pass.
  std::string text(20000000, 'f');
  text[0] = '-';
  BIGNUM* r = nullptr;
  // The count includes the minus sign, which leaves 19999999 digits of 4 bits each, or 79999996
  // bits.
  ASSERT_EQ(BN_hex2bn(&r, text.c_str()), 20000000);
  // From here owned frees the number, and r stays a plain alias that the later parses write into.
  BnPtr owned(r);
  EXPECT_EQ(BN_num_bits(r), 4 * 19999999);
  EXPECT_TRUE(BN_is_negative(r));
  EXPECT_EQ(r->words[0], BN_WORD_MAX);
  // Twenty million decimal digits of which only the last few are significant.
  text.assign(20000000, '0');
  text.replace(text.size() - 5, 5, "12345");
  ASSERT_EQ(BN_dec2bn(&r, text.c_str()), 20000000);
  EXPECT_EQ(to_hex(r), "3039");

  // A run that needs 2^29 bits (2^24 words of 32 bits) or more is refused before any
  // conversion.
  ERR_clear_queue();
  // Two digits make a byte, so this run needs exactly BN_MAX_WORDS words.
  text.assign(2u * BN_WORD_BYTES * BN_MAX_WORDS, '1');
  EXPECT_EQ(BN_hex2bn(&r, text.c_str()), 0);
  // A decimal digit carries about 3.3219 bits, so this many nines pass 536870912 bits only
  // narrowly.
  text.assign(161614250, '9');  // more than 2^29 bits
  EXPECT_EQ(BN_dec2bn(&r, text.c_str()), 0);
  // This gives back more than 160 million bytes before the test goes on.
  text.clear();
  text.shrink_to_fit();
  const QueuedError too_long = bn_error(BN_F_BN_EXPAND_INTERNAL, BN_R_BIGNUM_TOO_LONG);
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{too_long, too_long}));
}

}  // namespace
