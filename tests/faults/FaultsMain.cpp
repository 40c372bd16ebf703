// The main function of the fault test programs: a Qt core application (the commands use Qt's text
// and event types) around GoogleTest.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/faults/FaultVfs.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    faultvfs::Install();  // every connection of the program goes through the shim; unarmed it only forwards
    return RUN_ALL_TESTS();
}
