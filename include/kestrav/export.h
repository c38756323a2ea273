/* Kestrav: the one export macro of the public interface. */
#ifndef KESTRAV_EXPORT_H
#define KESTRAV_EXPORT_H

#if defined(_WIN32)
#if defined(KESTRAV_BUILDING)
#define KESTRAV_API __declspec(dllexport)
#elif defined(KESTRAV_STATIC)
#define KESTRAV_API
#else
/* A Windows host that defines neither macro lands here, so one linking the static library must
   define KESTRAV_STATIC. */
#define KESTRAV_API __declspec(dllimport)
#endif
#else
#define KESTRAV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
/* C linkage keeps the names unmangled, so C and C++ hosts link to the same symbols. */
#define KESTRAV_BEGIN_DECLS extern "C" {
#define KESTRAV_END_DECLS }
#else
#define KESTRAV_BEGIN_DECLS
#define KESTRAV_END_DECLS
#endif

#endif
