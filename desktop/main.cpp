#include "desktop/lib.hpp"
#include "server/http/descriptor_limit.hpp"

int main() {
    (void)quorvane::server::raise_descriptor_limit();
    return quorvane::desktop_lib::run();
}
