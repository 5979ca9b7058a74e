#include "app/mainwindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
    QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
    MainWindow window;
    window.show();
    return app.exec();
}
