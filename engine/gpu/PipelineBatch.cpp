// Start-up pipeline building on a small pool of threads (see PipelineBatch in Pipeline.h).

#include "engine/gpu/detail/PipelineImpl.h"

#include "engine/core/CpuCount.h"
#include "engine/core/Log.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/detail/ShaderModuleImpl.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orv::gpu {

struct PipelineBatch::Impl {
    Device* device = nullptr;
    std::uint64_t number = 0; // from 1, never reused (unlike the address)
    bool collecting = false;
    bool finished = false;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<detail::PipelineJob>> queue; // not started yet
    bool closing = false;                                   // no more jobs: threads leave when the queue is empty
    bool givingUp = false;                                  // jobs still queued are not built

    std::vector<std::shared_ptr<detail::PipelineJob>> jobs; // every job, in hand-over order (opening thread)
    std::vector<std::thread> threads;
    std::size_t handedOver = 0;

    void Work();
    void Enqueue(std::shared_ptr<detail::PipelineJob> job);
    void StopCollecting();
    void JoinThreads(bool giveUp);
};

namespace {

// The batch collecting on this thread, if any.
thread_local PipelineBatch::Impl* t_Collecting = nullptr;

bool s_ModulesOutliveTheBuild(const std::vector<ShaderStageDesc>& stages)
{
    return std::all_of(stages.begin(), stages.end(), [](const ShaderStageDesc& stage) {
        return stage.module && stage.module->GetImpl().keptUntilDeviceEnd;
    });
}

} // namespace

namespace detail {

void PipelineJob::Run() noexcept
{
    try {
        build(*this);
    } catch (...) {
        error = std::current_exception();
    }
    builtPromise.set_value();
}

PipelineObjects::~PipelineObjects()
{
    if (job) {
        job->built.wait();
        job->owner = nullptr;
    }
}

std::function<std::thread(std::function<void()>)> g_StartPoolThread = [](std::function<void()> work) {
    return std::thread(std::move(work));
};

std::uint64_t CollectingBatch(const Device& device)
{
    return t_Collecting && t_Collecting->device == &device ? t_Collecting->number : 0;
}

void BuildOrDefer(Device& device, PipelineObjects& objects, const std::vector<ShaderStageDesc>& stages,
                  std::function<void(PipelineJob&)> build, std::function<void(PipelineJob&)> complete)
{
    auto job = std::make_shared<PipelineJob>();
    job->build = std::move(build);
    job->complete = std::move(complete);
    PipelineBatch::Impl* batch = t_Collecting;
    if (batch && batch->device == &device && !batch->threads.empty() && s_ModulesOutliveTheBuild(stages)) {
        job->owner = &objects;
        job->batch = batch->number;
        objects.job = job;
        batch->Enqueue(std::move(job));
        return;
    }
    job->build(*job);
    objects.pipeline = std::move(job->pipeline);
    if (job->complete) {
        job->complete(*job);
    }
}

} // namespace detail

void PipelineBatch::Impl::Work()
{
    for (;;) {
        std::shared_ptr<detail::PipelineJob> job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return !queue.empty() || closing; });
            if (queue.empty()) {
                return;
            }
            job = std::move(queue.front());
            queue.pop_front();
            if (givingUp) {
                job->error = std::make_exception_ptr(std::runtime_error("PipelineBatch: build given up"));
                job->builtPromise.set_value();
                continue;
            }
        }
        job->Run();
    }
}

void PipelineBatch::Impl::Enqueue(std::shared_ptr<detail::PipelineJob> job)
{
    jobs.push_back(job);
    ++handedOver;
    {
        const std::lock_guard lock(mutex);
        queue.push_back(std::move(job));
    }
    wake.notify_one();
}

void PipelineBatch::Impl::StopCollecting()
{
    if (!collecting) {
        return;
    }
    if (t_Collecting != this) {
        throw std::logic_error("PipelineBatch: collecting stops on the thread that started it");
    }
    t_Collecting = nullptr;
    collecting = false;
}

void PipelineBatch::Impl::JoinThreads(bool giveUp)
{
    {
        const std::lock_guard lock(mutex);
        closing = true;
        givingUp = giveUp;
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
    threads.clear();
}

PipelineBatch::PipelineBatch(Device& device, std::uint32_t threadCount) : m_Impl(std::make_unique<Impl>())
{
    static std::atomic<std::uint64_t> s_Batches{0};
    m_Impl->device = &device;
    m_Impl->number = ++s_Batches;
    const std::uint32_t count = threadCount == 0 ? static_cast<std::uint32_t>(orv::UsableCpuCount()) : threadCount;
    m_Impl->threads.reserve(count);
    try {
        for (std::uint32_t i = 0; i < count; ++i) {
            m_Impl->threads.push_back(detail::g_StartPoolThread([impl = m_Impl.get()] { impl->Work(); }));
        }
    } catch (const std::exception& error) {
        // Without its whole pool the batch builds nothing itself: each pipeline is built in its
        // constructor, as when no batch collects.
        Log("PipelineBatch", "thread {} of {} could not start ({}); pipelines are built on the calling thread",
            m_Impl->threads.size() + 1, count, error.what());
        m_Impl->JoinThreads(false);
    }
}

PipelineBatch::~PipelineBatch()
{
    if (m_Impl->collecting && t_Collecting == m_Impl.get()) {
        t_Collecting = nullptr;
    }
    // Pipelines not handed back stay unusable (their GetImpl throws); destroying them is safe.
    m_Impl->JoinThreads(!m_Impl->finished);
}

void PipelineBatch::StartCollecting()
{
    if (m_Impl->finished) {
        throw std::logic_error("PipelineBatch: collecting after Finish");
    }
    if (t_Collecting && t_Collecting != m_Impl.get()) {
        throw std::logic_error("PipelineBatch: another batch collects on this thread");
    }
    t_Collecting = m_Impl.get();
    m_Impl->collecting = true;
}

void PipelineBatch::StopCollecting()
{
    m_Impl->StopCollecting();
}

void PipelineBatch::Finish()
{
    if (m_Impl->finished) {
        return;
    }
    m_Impl->StopCollecting();
    m_Impl->JoinThreads(false);
    m_Impl->finished = true;
    std::exception_ptr first;
    for (const auto& job : m_Impl->jobs) {
        if (job->error) {
            first = first ? first : job->error;
            continue;
        }
        detail::PipelineObjects* owner = job->owner;
        if (!owner) {
            continue; // its pipeline object is gone already
        }
        owner->pipeline = std::move(job->pipeline);
        owner->job.reset();
        job->owner = nullptr;
        if (job->complete) {
            try {
                job->complete(*job);
            } catch (...) {
                first = first ? first : std::current_exception();
            }
        }
    }
    m_Impl->jobs.clear();
    if (first) {
        std::rethrow_exception(first);
    }
}

std::size_t PipelineBatch::GetPipelineCount() const
{
    return m_Impl->handedOver;
}

std::uint32_t PipelineBatch::GetThreadCount() const
{
    return static_cast<std::uint32_t>(m_Impl->threads.size());
}

} // namespace orv::gpu
