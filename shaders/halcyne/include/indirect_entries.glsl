// The entries the indirect-lighting modules share besides ray generation: the miss, the
// shapes' intersection and the two closest hits, filling the module's HitInfo payload. Included
// last by a module whose push block has `frameUniforms` and `sdfShapes`.
#if defined(ORV_STAGE_RMISS)
layout(location = 0) rayPayloadInEXT HitInfo payload;

void main()
{
    payload.valid = false;
}
#elif defined(ORV_STAGE_RINT)
void main()
{
    IntersectSdf(pc.sdfShapes);
}
#elif defined(ORV_ENTRY_sdf_chit_main)
layout(location = 0) rayPayloadInEXT HitInfo payload;

void main()
{
    payload = ShadeSdf(pc.frameUniforms, pc.sdfShapes);
}
#elif defined(ORV_ENTRY_chit_main)
layout(location = 0) rayPayloadInEXT HitInfo payload;
hitAttributeEXT vec2 barycentrics;

void main()
{
    payload = ShadeTriangle(pc.frameUniforms, barycentrics);
}
#endif
