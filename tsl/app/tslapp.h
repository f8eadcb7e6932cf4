#pragma once

#include <memory>

#include "platform/product.h"

class QApplication;

// The library's application object: one per process. Each entry point enters it for the
// length of one dialog run (ModuleState); the first entry initialises the look (Fusion style,
// a light palette) and the settings names, and creates the QApplication when the host has
// none. A QApplication made here is destroyed when the run that made it ends, so a run
// leaves nothing behind. User-interface thread only; one run at a time.
class CTslDllApp {
public:
    static CTslDllApp& Instance();

    // Makes sure a QApplication exists and carries the library's look; true when it was
    // created here.
    bool InitInstance();
    // Destroys a QApplication created by InitInstance.
    void ExitInstance();

    class ModuleState {
    public:
        ModuleState() : m_created(Instance().InitInstance()) {}
        ~ModuleState() {
            if (m_created)
                Instance().ExitInstance();
        }
        ModuleState(const ModuleState&) = delete;
        ModuleState& operator=(const ModuleState&) = delete;

    private:
        bool m_created;
    };

private:
    CTslDllApp() = default;
    std::unique_ptr<QApplication> m_ownApplication;
};

// The organisation and application names under which settings and grid layouts are kept.
inline constexpr const char* OrganizationName = TSL_VENDOR_NAME;
inline constexpr const char* ApplicationName = TSL_PRODUCT_NAME;
