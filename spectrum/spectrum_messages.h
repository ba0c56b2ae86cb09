// The messages that the spectrum analysis shows, in one table. The texts
// are the program's own, shown as they stand.
#pragma once

#include "platform/services.h"

namespace sorvanel {

enum class SpectrumMessage {
    NoTables,        // "Memory problem... Sorvanel will be very slow !": the
                     // kernels are computed on the spot instead
    SilenceOrChaos,  // "Silence or Chaos ???": no threshold could be found
};

// The text of a message; never null.
const char* SpectrumMessageText(SpectrumMessage message);

// Shows the message as a report (ReportMessage).
void ReportSpectrumMessage(EngineServices& services, SpectrumMessage message);

}  // namespace sorvanel
