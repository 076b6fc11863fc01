#include "desktop/lib.hpp"

int main() { return quorvane::desktop_lib::run(); }
