// The one shape of every seam: a real implementation, and an installed one (tests, the
// simulated board) that answers instead while set. Each accessor loads the simulated
// platform first, so its seams are in place before the first answer.
#pragma once

#include "tvSwitch/seams/Platform.h"

#include <atomic>

namespace tvswitch {

template <class Interface, class Real> class Seam {
public:
    // Any thread. The installed implementation when one is set, else the real one.
    Interface& get()
    {
        loadPlatform();
        Interface* installed = installed_.load();
        return installed ? *installed : real_;
    }
    // nullptr restores the real implementation. Callers already holding the old one keep it.
    void install(Interface* implementation) { installed_.store(implementation); }

private:
    Real real_;
    std::atomic<Interface*> installed_{nullptr};
};

} // namespace tvswitch
