// Metafiles are kept as bytes: nothing here renders them, so we only check that
// a file is an enhanced metafile or a placeable Windows metafile, and read
// the size it declares for the placeholder that stands in for it.
#include "formats.h"

#include "user_error.h"

#include <cmath>
#include <cstdlib>

namespace nimbrel {

namespace {

[[noreturn]] void NotValid() { throw UserError(kMetafileNotValid); }

uint32_t U16(std::span<const uint8_t> f, size_t at) { return uint32_t(f[at] | f[at + 1] << 8); }
int32_t S16(std::span<const uint8_t> f, size_t at) { return int16_t(U16(f, at)); }
uint32_t U32(std::span<const uint8_t> f, size_t at) { return U16(f, at) | U16(f, at + 2) << 16; }
int32_t S32(std::span<const uint8_t> f, size_t at) { return static_cast<int32_t>(U32(f, at)); }

constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmfSignature = 0x464D4520; // " EMF"
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr int kScreenDpi = 96;

// An enhanced metafile: its frame in 0.01 mm, scaled by its reference
// device's pixels per millimetre.
Size EmfSize(std::span<const uint8_t> f)
{
    const uint32_t headerSize = U32(f, 4);
    const uint32_t fileSize = U32(f, 48);
    if (headerSize < 88 || headerSize > f.size() || fileSize < headerSize || fileSize > f.size())
        NotValid();
    const int32_t devX = S32(f, 72), devY = S32(f, 76), mmX = S32(f, 80), mmY = S32(f, 84);
    if (devX <= 0 || devY <= 0 || mmX <= 0 || mmY <= 0)
        NotValid();
    const double w = std::fabs(double(S32(f, 32)) - S32(f, 24)) * devX / (mmX * 100.0);
    const double h = std::fabs(double(S32(f, 36)) - S32(f, 28)) * devY / (mmY * 100.0);
    if (w * h > double(kMaxPicturePixels) || w > kMaxPicturePixels || h > kMaxPicturePixels)
        NotValid();
    return {int(std::lround(w)), int(std::lround(h))};
}

// A placeable Windows metafile: its box in logical units, `inch` of them to
// the inch, followed by the standard metafile header.
Size WmfSize(std::span<const uint8_t> f)
{
    constexpr size_t kHeader = 22;
    if (f.size() < kHeader + 18)
        NotValid();
    const uint32_t type = U16(f, kHeader), words = U16(f, kHeader + 2), version = U16(f, kHeader + 4);
    const uint64_t size = uint64_t(U32(f, kHeader + 6)) * 2;
    if ((type != 1 && type != 2) || words != 9 || (version != 0x100 && version != 0x300) ||
        size > f.size() - kHeader)
        NotValid();
    const int32_t inch = int32_t(U16(f, 14));
    if (inch == 0)
        NotValid();
    const int64_t w = (std::abs(int64_t(S16(f, 10)) - S16(f, 6)) * kScreenDpi + inch / 2) / inch;
    const int64_t h = (std::abs(int64_t(S16(f, 12)) - S16(f, 8)) * kScreenDpi + inch / 2) / inch;
    if (w * h > kMaxPicturePixels)
        NotValid();
    return {int(w), int(h)};
}

} // namespace

Size MetafileSize(std::span<const uint8_t> f)
{
    if (f.size() >= 88 && U32(f, 0) == kEmrHeader && U32(f, 40) == kEmfSignature)
        return EmfSize(f);
    if (f.size() >= 4 && U32(f, 0) == kPlaceableKey)
        return WmfSize(f);
    NotValid();
}

} // namespace nimbrel
