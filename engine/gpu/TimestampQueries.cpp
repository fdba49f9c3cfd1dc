/*
 * Wraps a Vulkan timestamp query pool of a fixed size. Reset and Write record commands into an
 * encoder's command buffer, and Read later copies the results back without waiting. Every query
 * needs a Reset, then a Write that the GPU has run, before Read returns its tick. The mask from
 * the queue's valid bits and the tick period, both fixed at construction, turn raw ticks into
 * nanoseconds.
 */
#include "engine/gpu/TimestampQueries.h"

#include "engine/gpu/detail/DeviceImpl.h"
#include "engine/gpu/detail/EncoderState.h"

#include <stdexcept>

namespace orv::gpu {

namespace {

// Returns 0 when the graphics family index is past the end of the family list, so a device without
// that family counts as unsupported instead of indexing out of range.
std::uint32_t ValidBits(const Device& device)
{
    const auto& impl = device.GetImpl();
    const auto families = impl.physicalDevice.getQueueFamilyProperties();
    return impl.graphicsFamily < families.size() ? families[impl.graphicsFamily].timestampValidBits : 0;
}

} // namespace

struct TimestampQueries::Impl {
    vk::raii::QueryPool pool{nullptr};
    std::uint32_t count = 0;
    std::uint64_t mask = 0;
    double period = 1.0; // nanoseconds per tick
    // Value and availability word per query, kept so that a read allocates nothing.
    mutable std::vector<std::uint64_t> words;
};

TimestampQueries::TimestampQueries(Device& device, std::uint32_t count) : m_Impl(std::make_unique<Impl>())
{
    const std::uint32_t bits = ValidBits(device);
    // A count of 0 throws with the same message as a queue that writes no timestamps.
    if (bits == 0 || count == 0) {
        throw std::runtime_error("TimestampQueries: the device's queue writes no timestamps");
    }
    auto& impl = *m_Impl;
    impl.pool =
        vk::raii::QueryPool(device.GetImpl().device, vk::QueryPoolCreateInfo{{}, vk::QueryType::eTimestamp, count});
    impl.count = count;
    // The shift is done only below 64 bits, because shifting a 64-bit value by 64 is undefined.
    // For example, 36 bits gives the low 36 bits set.
    impl.mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    impl.period = device.GetImpl().physicalDevice.getProperties().limits.timestampPeriod;
    // Two words per query, the value and then its availability, to match the 16-byte stride Read
    // passes.
    impl.words.resize(std::size_t{count} * 2);
}

TimestampQueries::~TimestampQueries() = default;

bool TimestampQueries::s_Supported(const Device& device)
{
    return ValidBits(device) != 0;
}

std::uint32_t TimestampQueries::GetCount() const
{
    return m_Impl->count;
}

void TimestampQueries::Reset(const CommandEncoder& encoder, std::uint32_t first, std::uint32_t count) const
{
    encoder.GetState().Cmd().resetQueryPool(*m_Impl->pool, first, count);
}

void TimestampQueries::Write(const CommandEncoder& encoder, std::uint32_t query) const
{
    encoder.GetState().Cmd().writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, *m_Impl->pool, query);
}

bool TimestampQueries::Read(std::uint32_t first, std::uint32_t count, std::vector<std::uint64_t>& ticks) const
{
    auto& impl = *m_Impl;
    if (count == 0) {
        ticks.clear();
        return true;
    }
    // Written as a subtraction so that first + count cannot wrap. For example, with 8 queries,
    // first 6 and count 3: 3 > 8 - 6, so false.
    if (first > impl.count || count > impl.count - first) {
        return false;
    }
    const auto flags = vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWithAvailability;
    const auto bytes = std::size_t{count} * 2 * sizeof(std::uint64_t);
    // VK_NOT_READY only says that some query is unavailable; the availability words tell which.
    const VkResult result = impl.pool.getDispatcher()->vkGetQueryPoolResults(
        static_cast<VkDevice>(impl.pool.getDevice()), static_cast<VkQueryPool>(*impl.pool), first, count, bytes,
        impl.words.data(), 2 * sizeof(std::uint64_t), static_cast<VkQueryResultFlags>(flags));
    // Any other result, such as a lost device, is a failure. VK_NOT_READY still goes on to the
    // per-query check below.
    if (result != VK_SUCCESS && result != VK_NOT_READY) {
        return false;
    }
    ticks.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // An unwritten query stops the loop with false, leaving `ticks` resized and partly filled.
        if (impl.words[2 * i + 1] == 0) {
            return false;
        }
        ticks[i] = impl.words[2 * i] & impl.mask;
    }
    return true;
}

double TimestampQueries::Nanoseconds(std::uint64_t from, std::uint64_t to) const
{
    // Masking the difference survives a counter wrap. With 8 valid bits (mask 255), from 250 to 4
    // gives (4 - 250) & 255 = 10 ticks, times the period.
    return static_cast<double>((to - from) & m_Impl->mask) * m_Impl->period;
}

} // namespace orv::gpu
