#pragma once

// The port through which a play-sound step plays a sound file; the desktop implements it. Only
// the handle is needed at this layer; the action engine adds the operation here.

namespace quorvane::state {

class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;
};

}  // namespace quorvane::state
