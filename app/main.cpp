// The program's entry: the application object, start-up of the main window on the program's own
// folder, and the event loop.
#include <QApplication>

#include "app/Convert.h"
#include "app/Startup.h"
#include "common/ProgramEnd.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);  // what Qt reads to reach the display is Qt's; the program reads nothing
    Convert form;
    app.setWindowIcon(form.windowIcon());
    if (!StartUp(form, QCoreApplication::applicationDirPath()))
        return programStatus::Refused;
    form.CentreOnScreen();
    form.show();
    return app.exec();
}
