// The messages of the spectrum analysis, in one table.
#include "spectrum/spectrum_messages.h"

namespace sorvanel {

const char* SpectrumMessageText(SpectrumMessage message)
{
    switch (message) {
        case SpectrumMessage::NoTables:
            return "Memory problem... Sorvanel will be very slow !";
        case SpectrumMessage::SilenceOrChaos:
            return "Silence or Chaos ???";
    }
    return "";
}

void ReportSpectrumMessage(EngineServices& services, SpectrumMessage message)
{
    ReportMessage(services, SpectrumMessageText(message));
}

}  // namespace sorvanel
