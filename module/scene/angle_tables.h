// Sine and cosine of the whole degrees, looked up by every placement of a sphere point.
#pragma once

#define ANGLE_TABLE_SIZE 360

extern float sinTable[ANGLE_TABLE_SIZE];
extern float cosTable[ANGLE_TABLE_SIZE];

void buildAngleTables(void);
