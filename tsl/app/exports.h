#pragma once

// The library's entry points. Each runs one modal main dialog on the calling thread, which
// must be the host's user-interface thread, and leaves nothing behind. Strings are UTF-16;
// the owner window is an opaque handle (a QWidget*), or null.
extern "C" {
__attribute__((visibility("default"))) void HandleChange(void* owner, const char16_t* const* paths,
                                                         int count);
__attribute__((visibility("default"))) void HandleDroplet(const char16_t* droplet);
__attribute__((visibility("default"))) void
HandleDropletChange(const char16_t* droplet, const char16_t* const* paths, int count);
// `tsl --batch ...` without a window: argv holds the arguments after "--batch". Returns the
// exit status (see batch.h).
__attribute__((visibility("default"))) int TslRunBatch(int argc, const char* const* argv);
}
