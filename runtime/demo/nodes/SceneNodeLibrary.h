#pragma once

namespace tarnel::demo {

// Registers the factories of every scene node family with the graph's node table. Call it
// once before projects are read.
void RegisterSceneNodeLibrary();

// The families, each registering its own node types from its own file.
void RegisterPostFXNodes(); // PostFXNodes.cpp
void RegisterTransformNodes();
void RegisterMeshNodes();
void RegisterLightCameraNodes();
void RegisterInstancingNodes(); // InstancingNodes.cpp
void RegisterParticleNodes();   // ParticleNodes.cpp
void RegisterAudioNodes();      // AudioNodes.cpp
void Register2DNodes();         // Nodes2D.cpp
void RegisterSdfNodes();        // SdfNodes.cpp

void RegisterEnvironmentNodes();      // EnvironmentNodes.cpp: Environment, Atmosphere, Sky, Terrain
void RegisterMaterialOverrideNodes(); // MaterialOverrideNode.cpp

} // namespace tarnel::demo
