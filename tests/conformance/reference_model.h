// An independent model of the visualization's platform calls: start-up, frames and shut-down, value by value.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "call_log.h"
#include "vis_module.h"

struct ModelPoint {
    int32_t elevation;
    int32_t azimuth;
    float radius;
};

// Patches in storage order patchA, patchB, patchC, patchD, mirrorA, mirrorB, mirrorC, mirrorD.
enum { PATCH_A, PATCH_B, PATCH_C, PATCH_D, MIRROR_A, MIRROR_B, MIRROR_C, MIRROR_D, PATCH_COUNT };

struct ReferenceModel {
    float sinTable[360];
    float cosTable[360];
    ModelPoint patches[PATCH_COUNT][43];
    GrVertex backdrop[24];
    float pulseLevel;
    float driftSpeed;
    int32_t spinAngle;
    int32_t cursors[PATCH_COUNT];
    int32_t windowX;
    int32_t windowY;
    GrMipMapId_t sphereTexture;
    GrMipMapId_t cloudTexture;
    GrMipMapId_t nextHandle;
    HWND controlWindow;
    bool windowAlive;
};

// What the platform will answer during one start-up.
struct InitSituation {
    VisModule* module;
    HWND window;              // the handle the window manager will give
    bool classRegistered;     // a class "ZindVis" of this instance already exists
    bool failCreate;
    bool boardPresent;
    std::string modulePath;
    std::string failTextureName;
    int failTextureStage;     // 1 description, 2 image
};

// An expected call; a triangle may also be met by its projection worked out in double precision.
// A call marked optional may be left out: the written behaviour allows it or nothing in its place.
struct ExpectedCall {
    RecordedCall call;
    bool hasAlternate;
    RecordedCall alternate;
    bool optional;
};

typedef std::vector<ExpectedCall> ExpectedCalls;

void modelLoad(ReferenceModel& model);
// stdoutLines: the lines start-up prints; optionalLines: lines the written behaviour leaves open
// (a texture that cannot be read while no board is found: the missing board's line is said to be
// the only report, and an unread texture is said to print one line).
int expectInit(ReferenceModel& model, const InitSituation& situation, ExpectedCalls& out, int& stdoutLines,
               int& optionalLines);
void expectFrame(ReferenceModel& model, const VisModule& module, ExpectedCalls& out);
int expectQuit(ReferenceModel& model, const VisModule& module, bool classRegistered, ExpectedCalls& out);

// Appends one expected call with whole-number arguments and texts.
void expectCall(ExpectedCalls& out, const char* name, std::initializer_list<uint64_t> args,
                std::initializer_list<const char*> texts = {});
std::string describeCall(const RecordedCall& call);

// Compares the log from entry `first` on against the expectation, call for call and bit for bit.
// Counts the triangles only their double-precision projection matched.
std::string compareWithLog(const ExpectedCalls& expected, int first, int& doubleProjections);

// Triangles whose two projections differ and that matched the 32-bit one, since the last reset.
long singlePrecisionProjections(void);
void resetProjectionCounts(void);

uint64_t floatBits(float value);
