/*
 * Opens libdrm at run time and looks up its functions by name, filling a Libdrm table that callers
 * get as a pointer. The work happens once, while TheLibdrm builds its static object, and the
 * outcome, good or bad, stands for the rest of the process.
 */
#include "platform/displays/console_pixels/drm_loader.h"

#include <dlfcn.h>

namespace barchart::platform {
namespace {

template <typename Function>
bool Load(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

bool LoadAll(void* library, Libdrm& drm) {
  // The chain stops at the first name not found and leaves the later pointers null, so the table
  // counts only when this returns true.
  return Load(library, "drmSetMaster", drm.SetMaster) && Load(library, "drmDropMaster", drm.DropMaster) &&
         Load(library, "drmModeGetResources", drm.GetResources) &&
         Load(library, "drmModeFreeResources", drm.FreeResources) &&
         Load(library, "drmModeGetConnector", drm.GetConnector) &&
         Load(library, "drmModeFreeConnector", drm.FreeConnector) &&
         Load(library, "drmModeGetEncoder", drm.GetEncoder) && Load(library, "drmModeFreeEncoder", drm.FreeEncoder) &&
         Load(library, "drmModeGetCrtc", drm.GetCrtc) && Load(library, "drmModeFreeCrtc", drm.FreeCrtc) &&
         Load(library, "drmModeSetCrtc", drm.SetCrtc) && Load(library, "drmModeGetFB", drm.GetFB) &&
         Load(library, "drmModeFreeFB", drm.FreeFB) && Load(library, "drmModeAddFB", drm.AddFB) &&
         Load(library, "drmModeRmFB", drm.RmFB) && Load(library, "drmModeDirtyFB", drm.DirtyFB) &&
         Load(library, "drmIoctl", drm.Ioctl);
}

struct Loaded {
  Libdrm drm;
  bool complete = false;
  Loaded() {
    // The handle is never closed, as the stored pointers lead into the library.
    void* library = dlopen("libdrm.so.2", RTLD_NOW | RTLD_LOCAL);
    complete = library != nullptr && LoadAll(library, drm);
  }
};

}  // namespace

const Libdrm* TheLibdrm() {
  static const Loaded loaded;
  return loaded.complete ? &loaded.drm : nullptr;
}

}  // namespace barchart::platform
