/*
 * Times each render-graph pass on the GPU and turns finished query pools into millisecond timings.
 * BeginExecution claims the next ring slot, then BeginPass and EndPass write each pass's pair of
 * queries in order. Latest reads every slot without waiting. A sequence number per recording
 * ensures that only an execution newer than the one kept can replace m_Latest.
 */
#include "engine/render/RenderGraphTiming.h"

#include "engine/gpu/Device.h"
#include "engine/gpu/TimestampQueries.h"
#include "engine/render/RenderGraph.h"

#include <algorithm>

namespace orv::render {

RGPassTimer::RGPassTimer(gpu::Device& device) : m_Device(device), m_Ring(device.GetFrameSlotCount() + 1)
{}

RGPassTimer::~RGPassTimer()
{
    for (auto& recording : m_Ring) {
        m_Device.Retire(std::move(recording.queries));
    }
}

void RGPassTimer::BeginExecution(const gpu::CommandEncoder& encoder, const std::vector<RGCompiledPass>& passes)
{
    Recording& recording = m_Ring[m_Next];
    m_Next = (m_Next + 1) % m_Ring.size();
    // Harvest runs before the reset below, because the reset discards the results of the execution
    // this slot last recorded.
    Harvest(recording, passes);
    // Each pass needs two queries, and there are at least two even with no passes. For example, 5
    // passes need 10 queries.
    const auto needed = static_cast<std::uint32_t>(2 * std::max<std::size_t>(passes.size(), 1));
    // A pool is kept while it is large enough, so pools only grow. A pool that is too small is
    // retired rather than destroyed.
    if (!recording.queries || recording.queries->GetCount() < needed) {
        m_Device.Retire(std::move(recording.queries));
        recording.queries = std::make_unique<gpu::TimestampQueries>(m_Device, needed);
    }
    recording.queries->Reset(encoder, 0, recording.queries->GetCount());
    recording.passes.clear();
    // Pre-incrementing makes the first sequence 1. That is above the initial m_LatestSequence of
    // 0, so the first execution can be harvested.
    recording.sequence = ++m_Sequence;
    recording.pending = true;
    m_Current = &recording;
}

void RGPassTimer::BeginPass(const gpu::CommandEncoder& encoder, std::size_t pass)
{
    // The query index comes from how many passes have been timed so far, not from the pass index.
    // For example, the third pass timed writes queries 4 and 5. BeginExecution must have set
    // m_Current.
    const auto query = static_cast<std::uint32_t>(2 * m_Current->passes.size());
    m_Current->passes.push_back(static_cast<std::uint32_t>(pass));
    m_Current->queries->Write(encoder, query);
}

void RGPassTimer::EndPass(const gpu::CommandEncoder& encoder)
{
    // This closes the pass begun last. After its BeginPass the count is n, so its end query is 2n
    // - 1.
    m_Current->queries->Write(encoder, static_cast<std::uint32_t>(2 * m_Current->passes.size() - 1));
}

const std::vector<RGPassTiming>& RGPassTimer::Latest(const std::vector<RGCompiledPass>& passes)
{
    // Oldest first, so that the newest completed execution is the one kept.
    for (std::size_t i = 0; i < m_Ring.size(); ++i) {
        Harvest(m_Ring[(m_Next + i) % m_Ring.size()], passes);
    }
    return m_Latest;
}

void RGPassTimer::Harvest(Recording& recording, const std::vector<RGCompiledPass>& passes)
{
    // Recordings that are already harvested, or older than the kept one, are skipped. This keeps
    // m_Latest from going back in time.
    if (!recording.pending || recording.sequence <= m_LatestSequence) {
        return;
    }
    const auto count = static_cast<std::uint32_t>(2 * recording.passes.size());
    // When Read returns false, the recording stays pending and a later Harvest tries it again.
    if (!recording.queries->Read(0, count, m_Ticks)) {
        return;
    }
    recording.pending = false;
    m_LatestSequence = recording.sequence;
    m_Latest.clear();
    constexpr double kMillisecondsPerNanosecond = 1e-6;
    for (std::size_t i = 0; i < recording.passes.size(); ++i) {
        const auto& queries = *recording.queries;
        // The start is measured from m_Ticks[0], the first timed pass's begin tick. The duration
        // runs from the pass's own begin tick to its end tick.
        m_Latest.push_back({passes[recording.passes[i]].name,
                            queries.Nanoseconds(m_Ticks[0], m_Ticks[2 * i]) * kMillisecondsPerNanosecond,
                            queries.Nanoseconds(m_Ticks[2 * i], m_Ticks[2 * i + 1]) * kMillisecondsPerNanosecond});
    }
}

} // namespace orv::render
