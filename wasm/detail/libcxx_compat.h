// Internal to the WebAssembly build, which includes it before every source
// (-include): the C++20 library functions the project uses that the
// libc++ of some Emscripten releases lacks, defined only where the library
// does not have them. Each is the standard's own definition, so no result
// depends on which one a build gets.
//
//   std::bit_cast<To>(from)                 the bits of `from` as a To
//   std::make_unique_for_overwrite<T[]>(n)  n default-initialised Ts
//   std::make_unique_for_overwrite<T>()     one default-initialised T
#pragma once

#include <bit>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace std {

#if !defined(__cpp_lib_bit_cast)
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
#endif

#if !defined(__cpp_lib_smart_ptr_for_overwrite)
template <class T>
  requires(!is_array_v<T>)
unique_ptr<T> make_unique_for_overwrite() {
  return unique_ptr<T>(new T);
}
template <class T>
  requires is_unbounded_array_v<T>
unique_ptr<T> make_unique_for_overwrite(size_t n) {
  return unique_ptr<T>(new remove_extent_t<T>[n]);
}
#endif

}  // namespace std
