// Only carries the test programs' precompiled headers.
