#pragma once

namespace quorvane {

// A visitor made of lambdas: std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, v).
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace quorvane
