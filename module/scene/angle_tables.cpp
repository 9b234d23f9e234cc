// The sine and cosine tables of the whole degrees 0 to 359, filled at every start.
#include "scene/angle_tables.h"

#include <cmath>

float sinTable[ANGLE_TABLE_SIZE];
float cosTable[ANGLE_TABLE_SIZE];

// 3.14159 / 180: pi is taken to five places, so cosTable[90] is about 1.3e-6 and not 0. The
// picture depends on these exact values, so the factor must stay as it is.
static const double degreeFactor = 0.01745327777777778;

void buildAngleTables(void)
{
    for (int i = 0; i < ANGLE_TABLE_SIZE; i++) {
        double x = i * degreeFactor;
        sinTable[i] = (float)std::sin(x);
        cosTable[i] = (float)std::cos(x);
    }
}
