#pragma once
// Version-2 package files, read only: the props block in the current or the
// older layout, and a main document whose images carry name, caption and
// main flag (their image text is not turned into bricks):
//   "Img"/"Config"        the content of ConfigXML; its child "Hex" holds one
//                         element per image: "Name" (file, relative to the
//                         package's folder), "Caption" (ID), "Main" ("1")
//   "Img"/"Rules"         one element per rule with the decimal "ofs", its
//                         children the image names under the byte "v"
// Failures reach the caller at once.

#include "orn/firmware/storage.h"

namespace dunel {

class TMainImageDataLoaderV2 final : public TCustomMainImageDataLoader {
public:
    using TCustomMainImageDataLoader::TCustomMainImageDataLoader;
    void Load(const std::shared_ptr<IMainImageData>& aMain) override;
};

// The whole package from the stream's start.
void LoadFirmwareStreamV2(TStream& aStream, const IFirmwarePtr& aFirmware, const QString& aFileName);
// The props loader for the stream's props block (current or older layout).
std::shared_ptr<ILoader<IFirmwareProps>> ReadFirmwarePropsV2(TStream& aStream);

namespace StorageV2 {

class TFirmwareLoader final : public TCustomFirmwareFileLoader {
public:
    using TCustomFirmwareFileLoader::TCustomFirmwareFileLoader;

protected:
    std::shared_ptr<ILoader<IFirmwareProps>> CreatePropsLoader() override;
    void DoLoad(const IFirmwarePtr& aFirmware) override;
};

} // namespace StorageV2

} // namespace dunel
