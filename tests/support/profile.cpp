/*
 * Points ZD_PROFILE_DIR at a temporary folder for the object's life, then restores the earlier
 * value, or unsets a variable that was absent.
 */
#include "tests/support/profile.h"

TempProfile::TempProfile()
    : m_previous(qgetenv("ZD_PROFILE_DIR"))
    , m_hadPrevious(qEnvironmentVariableIsSet("ZD_PROFILE_DIR"))
{
    activate();
}

TempProfile::~TempProfile()
{
    if (m_hadPrevious)
        qputenv("ZD_PROFILE_DIR", m_previous);
    else
        qunsetenv("ZD_PROFILE_DIR");
}

void TempProfile::activate() const
{
    qputenv("ZD_PROFILE_DIR", m_dir.path().toLocal8Bit());
}
