// libdrm, loaded by the runs that show the picture on a Linux console's own
// screen: other runs start without it. Its entry points are declared by its
// own headers.
#pragma once

#include <xf86drm.h>
#include <xf86drmMode.h>

namespace barchart::platform {

struct Libdrm {
  decltype(&::drmSetMaster) SetMaster = nullptr;
  decltype(&::drmDropMaster) DropMaster = nullptr;
  decltype(&::drmModeGetResources) GetResources = nullptr;
  decltype(&::drmModeFreeResources) FreeResources = nullptr;
  decltype(&::drmModeGetConnector) GetConnector = nullptr;
  decltype(&::drmModeFreeConnector) FreeConnector = nullptr;
  decltype(&::drmModeGetEncoder) GetEncoder = nullptr;
  decltype(&::drmModeFreeEncoder) FreeEncoder = nullptr;
  decltype(&::drmModeGetCrtc) GetCrtc = nullptr;
  decltype(&::drmModeFreeCrtc) FreeCrtc = nullptr;
  decltype(&::drmModeSetCrtc) SetCrtc = nullptr;
  decltype(&::drmModeGetFB) GetFB = nullptr;
  decltype(&::drmModeFreeFB) FreeFB = nullptr;
  decltype(&::drmModeAddFB) AddFB = nullptr;
  decltype(&::drmModeRmFB) RmFB = nullptr;
  decltype(&::drmModeDirtyFB) DirtyFB = nullptr;
  // Dumb buffers through the kernel's requests, which every libdrm passes on.
  decltype(&::drmIoctl) Ioctl = nullptr;
};

// libdrm with every entry point above, loaded on first use, once; nullptr
// where the library or one of them is missing.
const Libdrm* TheLibdrm();

}  // namespace barchart::platform
