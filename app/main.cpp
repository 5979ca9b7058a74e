#include "app/shell.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
    QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
    ShellWindow window;
    window.show();
    return app.exec();
}
