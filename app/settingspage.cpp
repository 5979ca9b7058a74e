#include "app/mainwindow.h"

// The settings page arrives with its own feature.
void MainWindow::installSettings() {}
void MainWindow::showSettings(bool) {}
