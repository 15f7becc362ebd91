/*
 * Turns one raw data record into a LandingSample by letting the layout parse it into a block and
 * copying the block's fields into unit-named members; a record the layout cannot read yields no
 * sample.
 */
#include "skelvane/simconnect/LandingData.h"

namespace skelvane::simconnect {

std::optional<LandingSample> decodeLandingSample(const LandingLayout& layout, const void* record,
                                                 std::size_t size)
{
    const std::optional<LandingBlock> block = layout.read(record, size);
    if (!block) {
        return std::nullopt;
    }
    LandingSample s;
    s.simTimeS = block->absoluteTime;
    s.onGround = block->simOnGround != 0;
    s.heightAboveGroundFt = block->planeAltAboveGround;
    s.verticalSpeedFpm = block->verticalSpeed;
    s.gForce = block->gForce;
    s.groundSpeedKts = block->groundVelocity;
    s.headingTrueDeg = block->planeHeadingDegreesTrue;
    s.groundTrackTrueDeg = block->gpsGroundTrueTrack;
    s.indicatedAirspeedKts = block->airspeedIndicated;
    s.touchdownNormalVelocityFpm = block->planeTouchdownNormalVelocity;
    s.latitudeDeg = block->planeLatitude;
    s.longitudeDeg = block->planeLongitude;
    // The layout's droppedMask goes into each sample as refused, narrowed to 32 bits.
    s.refused = static_cast<std::uint32_t>(layout.droppedMask());
    return s;
}

} // namespace skelvane::simconnect
