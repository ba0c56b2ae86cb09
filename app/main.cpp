// The desktop program: builds the application object, wires the setup
// dialog and the sequencer launch into the main window, and runs it.
#include "platform/qt/qt_application.h"

int main(int argc, char** argv)
{
    sorvanel::TWavApp app(argc, argv, "Sorvanel");
    return app.Run();
}
