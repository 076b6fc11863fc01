#pragma once

namespace quorvane {

// A visitor made of lambdas: std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, v).
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Written out because not every compiler deduces aggregate template arguments yet.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace quorvane
