#pragma once

// What a caller of libTslExt.so needs: the one class it serves and the texts it shows.

#include "platform/com.h"
#include "platform/product.h"

namespace tslext {

// The file-manager extension: a context-menu handler and a drop handler on one object.
inline constexpr platform::com::CLSID CLSID_TslExt{
    0x445C8DA0, 0xE352, 0x41CF, {0x9F, 0xC6, 0xD9, 0xA0, 0xEF, 0xF6, 0xE4, 0xD2}};

inline constexpr char LibraryFileName[] = "libTslExt.so";
inline constexpr char HostProgramName[] = "tsl";

inline constexpr char16_t MenuItemText[] = u"" TSL_PRODUCT_NAME "...";
inline constexpr char16_t HelpText[] = u"Changes the date to a list of files";

// Arguments of the host program's droplet form: tsl -droplet PATH -file LISTFILE.
inline constexpr char DropletSwitch[] = "-droplet";
inline constexpr char FileSwitch[] = "-file";

} // namespace tslext
