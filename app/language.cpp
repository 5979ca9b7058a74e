#include "app/language.h"

// Until the translation catalogs exist the interface speaks its source language, which needs no
// catalog.
namespace Language {
QString effective()
{
    return QStringLiteral("zh-Hans");
}

bool install(QCoreApplication&, QTranslator&)
{
    return true;
}
}
