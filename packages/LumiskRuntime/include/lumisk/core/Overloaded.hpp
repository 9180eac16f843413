#pragma once
// A visitor made of lambdas, one per alternative of a std::variant: std::visit then refuses to
// compile when an alternative has no lambda, so adding a case shows every place that must handle it.

namespace lumisk {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace lumisk
