#pragma once

#include <miniaudio.h>

#include <atomic>

namespace orv::audio {

// A pass-through node of the audio graph that records the peak absolute sample of the first
// two channels. The device thread raises the peaks; the main thread swaps them back to 0.
struct MeterNode {
    ma_node_base base; // first: the graph sees a MeterNode as an ma_node
    ma_uint32 channels = 0;
    std::atomic<float> peakLeft{0.0f};
    std::atomic<float> peakRight{0.0f};
};

// A started meter with `node.channels` channels on its one input and one output.
ma_result InitMeterNode(ma_node_graph& graph, MeterNode& node);

// Raises peak to value unless it already holds more.
void RaisePeak(std::atomic<float>& peak, float value);

} // namespace orv::audio
