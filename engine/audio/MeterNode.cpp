/*
 * Implements the meter node's processing and setup. s_Process copies the input to the output
 * unless the graph processes in place. It then takes the largest absolute sample of channels 0 and
 * 1 over the block and raises the shared atomic peaks through RaisePeak. InitMeterNode zeroes the
 * peaks and registers the node as started, reading its channel count from node.channels, so that
 * field must be set before the call.
 */
#include "engine/audio/MeterNode.h"

#include <cmath>
#include <cstring>

namespace orv::audio {

namespace {

void s_Process(ma_node* node, const float** framesIn, ma_uint32* frameCountIn, float** framesOut,
               ma_uint32* frameCountOut)
{
    (void)frameCountIn;
    auto& meter = *static_cast<MeterNode*>(node);
    const ma_uint32 channels = meter.channels;
    const ma_uint32 frames = *frameCountOut;
    const float* in = framesIn[0];
    float* out = framesOut[0];
    if (in != out) {
        std::memcpy(out, in, sizeof(float) * frames * channels);
    }
    float left = 0.0f;
    float right = 0.0f;
    for (ma_uint32 frame = 0; frame < frames; ++frame) {
        left = std::fmax(left, std::fabs(out[frame * channels]));
        // A mono block leaves the right peak unraised.
        if (channels > 1) {
            right = std::fmax(right, std::fabs(out[frame * channels + 1]));
        }
    }
    RaisePeak(meter.peakLeft, left);
    RaisePeak(meter.peakRight, right);
}

ma_node_vtable s_MeterVtable{
    .onProcess = s_Process,
    .onGetRequiredInputFrameCount = nullptr,
    .inputBusCount = 1,
    .outputBusCount = 1,
    .flags = MA_NODE_FLAG_PASSTHROUGH,
};

} // namespace

void RaisePeak(std::atomic<float>& peak, float value)
{
    float stored = peak.load();
    // On failure, compare_exchange_weak reloads stored, so the loop ends once the stored peak is
    // at least value or value is written. For example, if the main thread swaps 0.4 to 0
    // meanwhile, the retry still stores 0.7.
    while (stored < value && !peak.compare_exchange_weak(stored, value)) {
    }
}

ma_result InitMeterNode(ma_node_graph& graph, MeterNode& node)
{
    node.peakLeft = 0.0f;
    node.peakRight = 0.0f;
    ma_node_config config = ma_node_config_init();
    config.vtable = &s_MeterVtable;
    config.initialState = ma_node_state_started;
    config.pInputChannels = &node.channels;
    config.pOutputChannels = &node.channels;
    return ma_node_init(&graph, &config, nullptr, &node.base);
}

} // namespace orv::audio
