/*
 * Wraps the version macros in functions, so callers need not include VqxVersion.h.
 */
#include "config/Version.h"

#include "VqxVersion.h"

const char* DesignedVersion()
{
    return VQX_DESIGNED_VERSION;
}

const char* PackageVersion()
{
    return VQX_PACKAGE_VERSION;
}

bool VersionFromHistory()
{
    return VQX_VERSION_FROM_HISTORY;
}
