// Failures on demand, so that the tests reach every failure path and not only the first: with
// VORTHANE_FAULT=NAME (or NAME@N) in the environment, the Nth pass (from 1) through the point
// NAME reports the failure that point stands for (a full disk, no memory, a refused frame), and
// every other pass goes on as usual. Without the variable a point costs one load and a compare.
#pragma once

// True when this pass through the point `name` is the one asked to fail. Thread-safe.
bool faultPoint(const char* name);
