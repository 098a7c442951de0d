#pragma once

namespace kavri {

// Threads for one picture's slices, of its conversion or its encode: one per quarter of a
// 1920x1080 picture, at most half the cores, since the capture, the network and the audio share
// them.
int pictureThreads(int width, int height);

}  // namespace kavri
