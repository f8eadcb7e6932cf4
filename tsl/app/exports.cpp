#include "exports.h"

extern "C" {
void HandleChange(void*, const char16_t* const*, int) {}
void HandleDroplet(const char16_t*) {}
void HandleDropletChange(const char16_t*, const char16_t* const*, int) {}
}
