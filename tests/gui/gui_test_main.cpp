/*
 * Starts one QApplication and binds the main thread queue to its thread before any GoogleTest case
 * runs, then returns GoogleTest's result.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "threadpool/main_thread_queue.h"

int main(int argc, char** argv) {
    // The windows are real but drawn off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    orvanta::threadpool::mainThreadQueue().bindToCurrentThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
