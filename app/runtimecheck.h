#pragma once

// Prints the one-line JSON report of the platform pieces the client cannot work without; 0 when
// all are there, else 1. Needs the application object.
int runRuntimeCheck();
