// Whether this build runs under AddressSanitizer, whichever compiler made
// it: GCC says so with __SANITIZE_ADDRESS__, clang through __has_feature.
// The code and the tests whose limits the sanitizers change (memory, time,
// leaks) ask here alone.
#ifndef FITSFLOAT_BASE_SANITIZERS_H_
#define FITSFLOAT_BASE_SANITIZERS_H_

#if defined(__SANITIZE_ADDRESS__)
#define FITSFLOAT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FITSFLOAT_ADDRESS_SANITIZER 1
#endif
#endif

#endif  // FITSFLOAT_BASE_SANITIZERS_H_
