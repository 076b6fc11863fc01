#pragma once

// An io_context that one thread runs (the LAN server's loop) already runs one handler at a time,
// so its own executor counts as a strand and tasks on it take none: there a strand only costs a
// queue, a lock and an executor copy on every handler.

namespace boost::asio {
class io_context;
}

namespace quorvane::async {

// Marks `context` as run by one thread only, for good; its owner never runs it on a second.
void mark_one_thread(boost::asio::io_context& context);

}  // namespace quorvane::async
