// The main function of the fault test programs: a Qt application on the offscreen platform (start-up
// works on a main window that is never shown) around GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/faults/FaultVfs.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    faultvfs::Install();  // every connection of the program goes through the shim; unarmed it only forwards
    return RUN_ALL_TESTS();
}
