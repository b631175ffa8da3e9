// Overloaded: one visitor out of several lambdas, for std::visit over the value variants.
// Thread-safety: a type with no state of its own.
#pragma once

namespace vuqra {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace vuqra
