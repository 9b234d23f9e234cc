// sphereRender: pulse level from the spectrum, drift, ripple, spin, the two patch groups, relax, swap.
#include "render/frame_pipeline.h"

#include "device/display_startup.h"
#include "glide2x.h"
#include "render/patch_drawing.h"
#include "scene/cloud_backdrop.h"
#include "scene/sphere_patches.h"

int32_t spinAngle = 0;
static float pulseLevel = 0.0f;
// Not reset at a start: a new run begins at the speed the last one ended with.
static float driftSpeed = 0.0f;

#define RIPPLED_PATCHES 8
#define FIRST_RIPPLED_POINT 7 // column 1, row 0: the pole and border columns never move
#define LAST_RIPPLED_POINT 36 // column 5, row 5

#define MAX_PULSE 175.0f
#define MIN_PULSE 1.0f
#define MIN_DRIFT 4.0f
#define MAX_RADIUS 100.0f
#define RELAX_STEP 2.0f

static int32_t rippleCursor[RIPPLED_PATCHES];

// The order in which the ripple and the relax steps visit the patches; the first four are
// pushed outwards, the mirrors towards more negative radii.
static SpherePatch* const ripplePatches[RIPPLED_PATCHES] = {&patchA,  &patchB,  &patchC,  &patchD,
                                                            &mirrorC, &mirrorD, &mirrorA, &mirrorB};
static const bool rippleIsMirror[RIPPLED_PATCHES] = {false, false, false, false, true, true, true, true};
static const int32_t rippleCursorStart[RIPPLED_PATCHES] = {7, 10, 13, 16, 19, 22, 25, 28};

void resetFrameState(void)
{
    spinAngle = 0;
    pulseLevel = 0.0f;
    for (int k = 0; k < RIPPLED_PATCHES; k++)
        rippleCursor[k] = rippleCursorStart[k];
}

static float measurePulse(const VisModule* module)
{
    // The last channel the host reports; the record holds two, so more than two reads channel 1.
    int32_t channels = module->channelCount;
    float level = 0.0f;
    if (channels >= 1) {
        int channel = channels > VIS_MAX_CHANNELS ? VIS_MAX_CHANNELS - 1 : channels - 1;
        int32_t sum = 0;
        for (int bin = 0; bin < 10; bin++)
            sum += module->spectrumBins[channel][bin] >> 1;
        level = (float)sum * 0.25f;
    }
    float whole = (float)(int32_t)level; // toward zero: the sum divided by 4, rounded down
    if (whole > MAX_PULSE)
        whole = MAX_PULSE;
    if (whole < MIN_PULSE)
        whole = MIN_PULSE;
    return whole;
}

static void updateDrift(void)
{
    // Jumps up by h only when half the level overtakes the speed, so it stays below 175.
    float h = pulseLevel * 0.5f;
    if (h > driftSpeed)
        driftSpeed = driftSpeed + h;
    else
        driftSpeed = driftSpeed - 0.5f;
    if (driftSpeed < MIN_DRIFT)
        driftSpeed = MIN_DRIFT;
}

static void pushPoint(PatchPoint& point, bool mirror)
{
    if (!mirror) {
        float r = point.radius + pulseLevel;
        if (r > MAX_RADIUS)
            r = MAX_RADIUS;
        if (r < REST_RADIUS)
            r = REST_RADIUS;
        point.radius = r;
    } else {
        float r = point.radius - pulseLevel;
        if (r < -MAX_RADIUS)
            r = -MAX_RADIUS;
        if (r > -REST_RADIUS)
            r = -REST_RADIUS;
        point.radius = r;
    }
}

static void ripple(void)
{
    for (int k = 0; k < RIPPLED_PATCHES; k++) {
        int32_t index = rippleCursor[k];
        int32_t next = index + 1;
        if (next > LAST_RIPPLED_POINT)
            next = FIRST_RIPPLED_POINT;
        rippleCursor[k] = next;
        pushPoint((*ripplePatches[k])[index], rippleIsMirror[k]);
    }
}

static void relax(void)
{
    // No clamp: 51 sinks to 49 and stays there until the ripple comes round again.
    for (int j = 0; j < PATCH_POINTS; j++) {
        for (int k = 0; k < RIPPLED_PATCHES; k++) {
            PatchPoint& point = (*ripplePatches[k])[j];
            if (!rippleIsMirror[k]) {
                if (point.radius > REST_RADIUS)
                    point.radius -= RELAX_STEP;
            } else {
                if (point.radius < -REST_RADIUS)
                    point.radius += RELAX_STEP;
            }
        }
    }
}

static void drawSphere(void)
{
    int32_t advanced = spinAngle + 3;
    if (advanced > 359)
        advanced = 0;

    // The first group is turned half a turn further and culled the other way; with the mirrors'
    // negated radii that puts each mirror straight below its base patch.
    spinAngle = advanced + 180;
    if (spinAngle > 359)
        spinAngle -= 360;
    grCullMode(GR_CULL_NEGATIVE);
    drawPatch(patchA);
    drawPatch(patchB);
    drawPatch(mirrorC);
    drawPatch(mirrorD);

    spinAngle = spinAngle - 180;
    if (spinAngle < 0)
        spinAngle += 360;
    grCullMode(GR_CULL_POSITIVE);
    drawPatch(patchC);
    drawPatch(patchD);
    drawPatch(mirrorA);
    drawPatch(mirrorB);
}

int32_t sphereRender(VisModule* module)
{
    grBufferClear(0, 0xff, 0);
    pulseLevel = measurePulse(module);

    grCullMode(GR_CULL_POSITIVE); // stays in force for the backdrop
    guTexSource(cloudTexture);
    updateDrift();
    drawBackdrop(driftSpeed);

    // A pushed point is drawn at its pushed radius; it sinks back only after the drawing.
    ripple();
    drawSphere();
    relax();

    grBufferSwap(1);
    return 0;
}
