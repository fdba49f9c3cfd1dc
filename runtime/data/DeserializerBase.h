#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tarnel::demo {
struct Project;
struct Timeline;
struct Track;
struct Clip;
struct NodeGraph;
struct Property;
template <typename T>
struct AnimatedProperty;
} // namespace tarnel::demo

namespace tarnel::data {

// Typed token reader the project file is read through. The stream carries no type tags:
// the caller asks for exactly the sequence of tokens the writer produced. The project
// reader below is written against the five token reads only.
//
// Objects are owned and destroyed by their concrete type (no virtual destructor).
struct DeserializerBase {
    virtual void ReadBool(bool& value) = 0;
    virtual void ReadInt32(std::int32_t& value) = 0;
    virtual void ReadUInt64(std::uint64_t& value) = 0;
    virtual void ReadFloat(float& value) = 0;
    virtual void ReadString(std::string& value) = 0;

    // An upper bound of the characters left to read, when the backend knows it; the reader
    // refuses element counts that could not fit in it before allocating anything.
    virtual std::uint64_t RemainingBytes() { return std::numeric_limits<std::uint64_t>::max(); }

    // Project reader. Failures are std::runtime_error: the token messages of the backend,
    // "Unknown node type", or "Deserializer: ..." for structural faults (counts larger than
    // the file, repeated or reserved ids, no timeline, a static clip parameter named as an exposed property). A failed
    // read leaves the project partly filled.
    void ReadProject(demo::Project& project);
    void ReadTimeline(demo::Timeline& timeline);
    void ReadTrack(demo::Track& track);
    void ReadNodeGraph(demo::NodeGraph& graph);
    void ReadDataNode(demo::NodeGraph& graph);
    void ReadClip(demo::Clip& clip);
    void ReadProperty(demo::Property& property);
    template <typename T>
    void ReadAnimatedProperty(demo::AnimatedProperty<T>& property);
    template <typename T>
    void ReadVector(std::vector<T>& values);

protected:
    DeserializerBase() = default;
    DeserializerBase(const DeserializerBase&) = default;
    DeserializerBase& operator=(const DeserializerBase&) = default;
    ~DeserializerBase() = default;

private:
    std::uint64_t m_ReadCount(std::uint64_t minCharsPerElement);
    void m_SkipMarker();

    std::string m_Marker; // section markers are read here, their storage kept
};

} // namespace tarnel::data
