// The reference model: start-up, frame and shut-down calls computed from the module's written behaviour.
#include "reference_model.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "recording_platform.h"
#include "scene_shapes.h"

// Copies the bit pattern and widens it with zeros. Comparing bits is stricter than comparing
// floats: 0.0f and -0.0f give different values.
uint64_t floatBits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Zeroing the structure starts both counts at 0, which the append helpers build on, and keeps the
// name terminated, since at most all but its last byte is copied.
static RecordedCall makeCall(const char* name)
{
    RecordedCall call;
    memset(&call, 0, sizeof call);
    strncpy(call.name, name, sizeof call.name - 1);
    return call;
}

static void pushCall(ExpectedCalls& out, const RecordedCall& call)
{
    ExpectedCall expected;
    expected.call = call;
    expected.hasAlternate = false;
    expected.optional = false;
    out.push_back(expected);
}

// Appends one mandatory call without an alternate. Arguments and texts are compared by position,
// so they must stand in the order in which the recording function adds them.
void expectCall(ExpectedCalls& out, const char* name, std::initializer_list<uint64_t> args,
                std::initializer_list<const char*> texts)
{
    RecordedCall call = makeCall(name);
    for (uint64_t arg : args)
        addArg(&call, arg);
    for (const char* text : texts)
        addText(&call, text);
    pushCall(out, call);
}

static uint64_t asArg(const void* pointer) { return (uint64_t)(uintptr_t)pointer; }
// Braced lists of uint64_t refuse a signed value that is not a constant, hence the explicit
// conversion. Negative values are sign-extended, as the recording libraries do.
static uint64_t asArg(int64_t value) { return (uint64_t)value; }

// --- scene ---------------------------------------------------------------------------------

static void modelAngleTables(ReferenceModel& model)
{
    for (int i = 0; i < 360; ++i) {
        // The factor is 3.14159 / 180, not a closer value of pi. A more exact constant would
        // change the low bits of the table entries, and vertices are compared bit for bit.
        double x = i * 0.01745327777777778;
        model.sinTable[i] = (float)sin(x);
        model.cosTable[i] = (float)cos(x);
    }
}

// Each patch has 43 points: the pole at index 0, then seven columns of six rows at 1 + 6 * c + r,
// so the last one is 1 + 36 + 5 = 42. Fields are set in the order elevation, azimuth, radius.
static void modelPatches(ReferenceModel& model)
{
    for (int p = PATCH_A; p <= PATCH_D; ++p) {
        ModelPoint* points = model.patches[p];
        points[0] = {90, 0, 50.0f};
        for (int c = 0; c < 7; ++c)
            for (int r = 0; r < 6; ++r) {
                int azimuth = 0, elevation = 0;
                if (p == PATCH_A) { azimuth = 15 * c; elevation = 75 - 15 * r; }
                // The seventh column would come to 360 and is stored as 0, which keeps the stored
                // angles within 0 to 359. Elevations from 105 to 180 have a negative cosine, so
                // these points fall on the side opposite their azimuth.
                if (p == PATCH_B) { azimuth = c == 6 ? 0 : 270 + 15 * c; elevation = 105 + 15 * r; }
                if (p == PATCH_C) { azimuth = 270 - 15 * c; elevation = 105 + 15 * r; }
                if (p == PATCH_D) { azimuth = 180 - 15 * c; elevation = 75 - 15 * r; }
                points[1 + 6 * c + r] = {elevation, azimuth, 50.0f};
            }
    }
    // A mirror is the same patch with its radius negated, which turns each point through the
    // centre. This relies on the four mirrors being numbered exactly four above their originals.
    for (int p = PATCH_A; p <= PATCH_D; ++p)
        for (int i = 0; i < 43; ++i) {
            model.patches[p + 4][i] = model.patches[p][i];
            model.patches[p + 4][i].radius = -model.patches[p][i].radius;
        }
}

// The 24 vertices live on from frame to frame, because expectBackdrop moves their texture
// coordinates in place; they are built afresh only by a successful expectInit.
static void modelBackdrop(ReferenceModel& model)
{
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 3; ++j) {
            const float* corner = backdropFan[k][j];
            model.backdrop[3 * k + j] = screenVertex(corner[0], corner[1], corner[2], corner[3]);
        }
}

// Places the cursors in this patch order at 7, 10, 13 and so on up to 28, all inside the range of
// 7 to 36 that rippleModel cycles through. The drift speed is left alone, so it carries over into
// another start-up.
static void modelResetFrameState(ReferenceModel& model)
{
    static const int ripplePatch[PATCH_COUNT] = {PATCH_A, PATCH_B, PATCH_C, PATCH_D, MIRROR_C, MIRROR_D, MIRROR_A, MIRROR_B};
    model.spinAngle = 0;
    model.pulseLevel = 0.0f;
    for (int k = 0; k < PATCH_COUNT; ++k)
        model.cursors[ripplePatch[k]] = 7 + 3 * k;
}

void modelLoad(ReferenceModel& model)
{
    // Clears everything, including the drift speed and the window handle that later calls depend
    // on, so this must run before the first expectInit.
    memset(&model, 0, sizeof model);
    model.windowX = 50;
    model.windowY = 50;
}

// --- start-up and shut-down ----------------------------------------------------------------

// The directory of the module's file with its closing backslash, then the file name; empty
// when the path or the joined name does not fit the 260-byte buffer.
static std::string texturePath(const InitSituation& situation, const char* fileName)
{
    if (situation.modulePath.size() >= 260)
        return "";
    std::string path = situation.modulePath;
    size_t cut = path.rfind('\\');
    // With a module at C:\vis\a.dll the texture is looked for in C:\vis\; a path without a
    // backslash leaves the bare file name.
    path = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    path += fileName;
    return path.size() < 260 ? path : "";
}

// Predicts the calls for one texture and stops where the configured failure strikes. It returns
// the handle the module should hold, or the null handle, and adds one output line for each
// failure.
static GrMipMapId_t expectTexture(ReferenceModel& model, const InitSituation& situation, const char* fileName,
                                  ExpectedCalls& out, int& stdoutLines, int& optionalLines)
{
    const VisModule* module = situation.module;
    expectCall(out, "GetModuleFileNameA", {asArg(module->moduleInstance), 260});
    std::string path = texturePath(situation, fileName);
    // The same end-of-path test that the recording library makes in failsAt, with an empty name
    // meaning that nothing fails.
    bool failing = !situation.failTextureName.empty() &&
                   path.size() >= situation.failTextureName.size() &&
                   path.compare(path.size() - situation.failTextureName.size(), std::string::npos,
                                situation.failTextureName) == 0;
    // Without a board the line for a failed texture is counted as optional, so a caller can accept
    // output with or without it.
    int& lineForFailure = situation.boardPresent ? stdoutLines : optionalLines;
    if (path.empty()) {
        ++lineForFailure;
        return GR_NULL_MIPMAP_HANDLE;
    }
    expectCall(out, "gu3dfGetInfo", {1}, {path.c_str()});
    if (failing && situation.failTextureStage == 1) {
        ++lineForFailure;
        return GR_NULL_MIPMAP_HANDLE;
    }
    expectCall(out, "gu3dfLoad", {1, 1}, {path.c_str()});
    if (failing && situation.failTextureStage == 2) {
        ++lineForFailure;
        return GR_NULL_MIPMAP_HANDLE;
    }
    bool clouds = strcmp(fileName, "clouds2.3df") == 0;
    // The recording library's fixed descriptions of the two files.
    uint64_t width = 256, height = clouds ? 128 : 256, format = clouds ? GR_TEXFMT_YIQ_422 : GR_TEXFMT_RGB_565;
    uint64_t smallLod = clouds ? GR_LOD_2 : GR_LOD_1, aspect = clouds ? GR_ASPECT_2x1 : GR_ASPECT_1x1;
    expectCall(out, "guTexAllocateMemory",
               {0, 3, width, height, format, 2, smallLod, GR_LOD_256, aspect, 0, 0, 1, 1, floatBits(0.0f), 0});
    // A handle is used up only on success: if the sphere texture fails, the cloud texture gets 0
    // instead of 1.
    GrMipMapId_t handle = model.nextHandle++;
    expectCall(out, "guTexDownloadMipMap", {handle, 1, 1});
    return handle;
}

// A message that the procedure passes on to the default handler. The message entry comes first
// even though it carries the answer, because deliver opens it before the procedure runs and
// completes it afterwards.
static void expectDefault(ExpectedCalls& out, HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT answer)
{
    expectCall(out, "=>message", {asArg(window), message, wParam, (uint64_t)lParam, (uint64_t)answer});
    expectCall(out, "DefWindowProcA", {asArg(window), message, wParam, (uint64_t)lParam});
}

// Returns what the module should return: 1 when the class or the window fails, otherwise 0. The
// two failures return before any Glide call is expected and leave the scene state as it was.
int expectInit(ReferenceModel& model, const InitSituation& situation, ExpectedCalls& out, int& stdoutLines,
               int& optionalLines)
{
    VisModule* module = situation.module;
    stdoutLines = 0;
    optionalLines = 0;
    // The 1 says that a window procedure was given; the recording stores that flag and not the
    // address.
    expectCall(out, "RegisterClassA", {0, 1, 0, 0, asArg(module->moduleInstance), 0, 0, 0, 0}, {"ZindVis"});
    if (situation.classRegistered) {
        expectCall(out, "MessageBoxA", {asArg(module->ownerWindow), MB_OK}, {"Error registering window class", "blah"});
        return 1;
    }
    expectCall(out, "CreateWindowExA",
               {WS_EX_APPWINDOW | WS_EX_TOOLWINDOW, WS_VISIBLE | WS_SYSMENU, asArg((int64_t)model.windowX),
                asArg((int64_t)model.windowY), 288, 256, asArg(module->ownerWindow), 0, asArg(module->moduleInstance), 0},
               {"ZindVis", "Vorthane"});
    if (situation.failCreate) {
        // A null handle here makes a later expectQuit leave out all window calls.
        model.controlWindow = 0;
        model.windowAlive = false;
        expectCall(out, "MessageBoxA", {asArg(module->ownerWindow), MB_OK}, {"Error creating window", "blah"});
        return 1;
    }
    HWND window = situation.window;
    LPARAM creation = (LPARAM)creationRecordAddress();
    expectDefault(out, window, WM_NCCREATE, 0, creation, TRUE);
    // WM_CREATE, and WM_MOVE below, have no DefWindowProcA entry after them: the module must
    // answer these itself, with 0. WM_NCCREATE and WM_SIZE go on to the default handler.
    expectCall(out, "=>message", {asArg(window), WM_CREATE, 0, (uint64_t)creation, 0});
    expectDefault(out, window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(288 - CLIENT_SHRINK_X, 256 - CLIENT_SHRINK_Y), 0);
    expectCall(out, "=>message", {asArg(window), WM_MOVE, 0,
                                  (uint64_t)MAKELPARAM(model.windowX + CLIENT_OFFSET_X, model.windowY + CLIENT_OFFSET_Y), 0});
    expectCall(out, "GetWindowRect", {asArg(window), 1});
    model.controlWindow = window;
    model.windowAlive = true;
    expectCall(out, "SetWindowLongPtrA", {asArg(window), asArg((int64_t)GWLP_USERDATA), asArg(module)});
    modelAngleTables(model);

    expectCall(out, "grGlideInit", {});
    model.nextHandle = 0;
    expectCall(out, "grSstQueryHardware", {1});
    // A missing board drops only these two calls and adds one line of output; the rest of the
    // start-up is still expected.
    if (situation.boardPresent) {
        expectCall(out, "grSstSelect", {0});
        expectCall(out, "grSstWinOpen", {0, 7, 0, 2, 1, 2, 1});
    } else {
        ++stdoutLines;
    }
    expectCall(out, "grColorMask", {1, 1});
    expectCall(out, "grAlphaBlendFunction", {1, 5, 4, 0});
    expectCall(out, "grDepthBufferMode", {0});
    model.sphereTexture = expectTexture(model, situation, "tripper3p.3df", out, stdoutLines, optionalLines);
    model.cloudTexture = expectTexture(model, situation, "clouds2.3df", out, stdoutLines, optionalLines);
    expectCall(out, "grTexCombineFunction", {0, 1});
    expectCall(out, "guColorCombineFunction", {4});
    expectCall(out, "grCullMode", {2});

    modelPatches(model);
    modelBackdrop(model);
    modelResetFrameState(model);
    return 0;
}

// Returns 1 if the class was registered, which is when UnregisterClassA succeeds. The unregister
// call is expected either way.
int expectQuit(ReferenceModel& model, const VisModule& module, bool classRegistered, ExpectedCalls& out)
{
    expectCall(out, "grGlideShutdown", {});
    HWND window = model.controlWindow;
    // The handle is kept even after the window has gone, so a second shut-down still allows for a
    // DestroyWindow call, then marked optional.
    if (window) {
        expectCall(out, "DestroyWindow", {asArg(window)});
        // Destroying a window that is already gone does nothing, so the call may be left out.
        out.back().optional = !model.windowAlive;
        if (model.windowAlive) {
            // The same order as destroyHere: the module answers WM_DESTROY itself by posting the
            // quit message, and WM_NCDESTROY goes to the default handler.
            expectCall(out, "=>message", {asArg(window), WM_DESTROY, 0, 0, 0});
            expectCall(out, "PostQuitMessage", {0});
            expectDefault(out, window, WM_NCDESTROY, 0, 0, 0);
        }
    }
    model.windowAlive = false;
    expectCall(out, "UnregisterClassA", {asArg(module.moduleInstance)}, {"ZindVis"});
    return classRegistered ? 1 : 0;
}

// --- frames --------------------------------------------------------------------------------

static int wrapDegrees(int angle)
{
    if (angle > 359)
        angle -= 360;
    if (angle < 0)
        angle += 360;
    return angle;
}

static void placePoint(const ReferenceModel& model, const ModelPoint& point, bool pole, GrVertex& vertex)
{
    // The pole is set directly because the tables would not give zero: with their rounded factor,
    // the cosine at 90 degrees is about 0.0000013. It also ignores the spin.
    if (pole) {
        vertex.x = 0.0f;
        vertex.y = point.radius;
        vertex.z = 0.0f;
        return;
    }
    int azimuth = wrapDegrees(point.azimuth + model.spinAngle);
    int elevation = wrapDegrees(point.elevation);
    // The product is rounded to float before the azimuth factor is applied, so regrouping it could
    // change the last bit. For azimuth 0, elevation 75, radius 50 and spin 3, h is about 12.94 and
    // the point about (12.92, 48.30, -0.68).
    float h = model.cosTable[elevation] * point.radius;
    vertex.x = model.cosTable[azimuth] * h;
    vertex.y = model.sinTable[elevation] * point.radius;
    vertex.z = -(model.sinTable[azimuth] * h);
}

// Keeps z at -349 or above, so the divisor z + 350 is at least 1, and moves values between -1 and
// 1 out to the nearer of the two. Exactly zero stays zero: -0.68 becomes -1, while a pole keeps
// its 0.
static void clampDepth(GrVertex& vertex)
{
    float z = vertex.z;
    if (z < 0.0f) {
        if (z + 350.0f < 1.0f)
            z = -349.0f;
        if (z > -1.0f)
            z = -1.0f;
    } else if (z > 0.0f && z < 1.0f) {
        z = 1.0f;
    }
    vertex.z = z;
}

static bool samePixel(const GrVertex& a, const GrVertex& b)
{
    // The casts cut off the fraction, so 10.2 and 10.9 count as the same pixel.
    return (int)a.x == (int)b.x && (int)a.y == (int)b.y;
}

// Projects three vertices in place and then pulls apart corners that share a pixel. The two
// precisions use the same formulas and differ only in rounding, and compareWithLog accepts either
// result.
static void projectModelTriangle(GrVertex* vertices, bool doublePrecision)
{
    for (int i = 0; i < 3; ++i) {
        GrVertex& vertex = vertices[i];
        clampDepth(vertex);
        if (doublePrecision) {
            double depth = (double)vertex.z + 350.0;
            vertex.x = (float)(320.0 + 640.0 * (double)vertex.x / depth);
            vertex.y = (float)(240.0 + 480.0 * (double)vertex.y / depth);
        } else {
            float depth = vertex.z + 350.0f;
            // A pole with y 50 and z 0 has the depth 350 and lands at x 320 and y 240 + 24000 /
            // 350, about 308.57.
            vertex.x = 320.0f + 640.0f * vertex.x / depth;
            vertex.y = 240.0f + 480.0f * vertex.y / depth;
        }
    }
    static const float steps[3] = {2.0f, 4.0f, 4.0f};
    // Each test sees the shifts made before it, so the order of tests and steps shapes the result.
    // Three corners at x 100 on one row become 102, 102, 100 in the first pass and 106, 102, 100
    // in the second; the third changes nothing.
    for (float step : steps) {
        if (samePixel(vertices[0], vertices[1]))
            vertices[0].x += step;
        if (samePixel(vertices[0], vertices[2]))
            vertices[0].x += step;
        if (samePixel(vertices[1], vertices[2]))
            vertices[1].x += step;
    }
}

static RecordedCall triangleCall(const GrVertex* vertices)
{
    RecordedCall call = makeCall("grDrawTriangle");
    for (int i = 0; i < 3; ++i)
        addVertexArgs(&call, &vertices[i]);
    return call;
}

static void expectTriangle(const ReferenceModel& model, const ModelPoint* patch, const int* indices,
                           const float (*texture)[2], ExpectedCalls& out)
{
    GrVertex placed[3];
    // The recorded vertex may include fields that are not set below, and the two copies are
    // compared as raw bytes, so nothing may be left undefined.
    memset(placed, 0, sizeof placed);
    for (int i = 0; i < 3; ++i) {
        placePoint(model, patch[indices[i]], indices[i] == 0, placed[i]);
        placed[i].a = 255.0f;
        placed[i].oow = 1.0f;
        placed[i].tmuvtx[0].sow = texture[i][0];
        placed[i].tmuvtx[0].tow = texture[i][1];
    }
    GrVertex single[3], wide[3];
    memcpy(single, placed, sizeof placed);
    memcpy(wide, placed, sizeof placed);
    projectModelTriangle(single, false);
    projectModelTriangle(wide, true);
    ExpectedCall expected;
    expected.call = triangleCall(single);
    expected.optional = false;
    // An alternate exists only where the two precisions really differ. Triangles that come out the
    // same say nothing about which one the module used and enter neither count.
    expected.hasAlternate = memcmp(single, wide, sizeof single) != 0;
    if (expected.hasAlternate)
        expected.alternate = triangleCall(wide);
    out.push_back(expected);
}

// Draws 66 triangles, eleven for each of six strips between neighbouring columns: one at the pole,
// then five of each kind. The texture is selected again for every patch, even though it is the
// same one.
static void expectPatch(const ReferenceModel& model, int patchIndex, ExpectedCalls& out)
{
    static const float firstKind[3][2] = {{0, 0}, {256, 0}, {256, 256}};
    static const float secondKind[3][2] = {{0, 0}, {256, 256}, {0, 256}};
    const ModelPoint* patch = model.patches[patchIndex];
    expectCall(out, "guTexSource", {model.sphereTexture});
    for (int j = 0; j < 6; ++j) {
        // Index of the top point in each column. Strip 0 has left 1 and right 7, giving the pole
        // triangle {0, 7, 1}, then {1, 7, 8} and {1, 8, 2}; the last strip reaches index 42.
        int left = 1 + 6 * j, right = 1 + 6 * (j + 1);
        int pole[3] = {0, right, left};
        expectTriangle(model, patch, pole, firstKind, out);
        for (int r = 0; r < 5; ++r) {
            int first[3] = {left + r, right + r, right + r + 1};
            expectTriangle(model, patch, first, firstKind, out);
        }
        // A separate loop, because all five triangles of the first kind are drawn before the
        // second kind. Merging the loops would change the order of calls.
        for (int r = 0; r < 5; ++r) {
            int second[3] = {left + r, right + r + 1, left + r + 1};
            expectTriangle(model, patch, second, secondKind, out);
        }
    }
}

// Turns the first ten bins of one channel into a whole number from 1 to 175. Ten bins of 41 give
// 20 each, a sum of 200 and a pulse of 50; with no channel the result is 1.
static float modelPulse(const VisModule& module)
{
    int channels = module.channelCount;
    float level = 0.0f;
    if (channels >= 1) {
        // Above two channels the record holds no more: the last one it has, channel 1, is read.
        int channel = (channels > 2 ? 2 : channels) - 1;
        int sum = 0;
        for (int bin = 0; bin < 10; ++bin)
            sum += module.spectrumBins[channel][bin] >> 1;
        level = (float)sum * 0.25f;
    }
    // The cast drops the fraction, so a sum of 203 gives 50.75 and then 50.
    float pulse = (float)(int)level;
    if (pulse > 175.0f)
        pulse = 175.0f;
    if (pulse < 1.0f)
        pulse = 1.0f;
    return pulse;
}

static void expectBackdrop(ReferenceModel& model, ExpectedCalls& out)
{
    for (int k = 0; k < 8; ++k) {
        GrVertex* triangle = &model.backdrop[3 * k];
        for (int i = 0; i < 3; ++i)
            triangle[i].tmuvtx[0].sow = triangle[i].tmuvtx[0].sow + model.driftSpeed;
        // The first corner alone decides, and all three corners move together. Wrapping each
        // corner by itself would change the stretch of texture the triangle spans.
        if (triangle[0].tmuvtx[0].sow > 256.0f)
            for (int i = 0; i < 3; ++i)
                triangle[i].tmuvtx[0].sow = triangle[i].tmuvtx[0].sow - 256.0f;
        RecordedCall call = makeCall("grDrawPolygonVertexList");
        addArg(&call, 3);
        for (int i = 0; i < 3; ++i)
            addVertexArgs(&call, &triangle[i]);
        pushCall(out, call);
    }
}

// Pushes one point of each patch outwards and moves that patch's cursor on. The cursors cover 7 to
// 36, which are the five inner columns, so the pole and the two edge columns keep their radius.
static void rippleModel(ReferenceModel& model)
{
    static const int order[PATCH_COUNT] = {PATCH_A, PATCH_B, PATCH_C, PATCH_D, MIRROR_C, MIRROR_D, MIRROR_A, MIRROR_B};
    for (int patch : order) {
        int point = model.cursors[patch];
        // The old value is used for this frame; after 36 the cursor goes back to 7, so a point is
        // visited again after 30 frames.
        model.cursors[patch] = point + 1 > 36 ? 7 : point + 1;
        float& radius = model.patches[patch][point].radius;
        // Mirrors hold negative radii, so there the pulse is subtracted and the limits change
        // sign: 50 to 100 here, -100 to -50 below.
        if (patch < MIRROR_A) {
            radius = radius + model.pulseLevel;
            if (radius > 100.0f)
                radius = 100.0f;
            if (radius < 50.0f)
                radius = 50.0f;
        } else {
            radius = radius - model.pulseLevel;
            if (radius < -100.0f)
                radius = -100.0f;
            if (radius > -50.0f)
                radius = -50.0f;
        }
    }
}

// Moves every raised point two units back towards the resting radius. The test comes before the
// step, so 52 ends at 50 but 51 ends at 49 and stays there until the next ripple. From the limit
// of 100 the way back takes 25 frames.
static void relaxModel(ReferenceModel& model)
{
    for (int patch = 0; patch < PATCH_COUNT; ++patch)
        for (ModelPoint& point : model.patches[patch]) {
            if (patch < MIRROR_A && point.radius > 50.0f)
                point.radius = point.radius - 2.0f;
            if (patch >= MIRROR_A && point.radius < -50.0f)
                point.radius = point.radius + 2.0f;
        }
}

// Advances the model by one frame while listing its calls, so it must run exactly once for each
// frame the module renders. Skipping or repeating one puts spin, drift, ripples and backdrop out
// of step.
void expectFrame(ReferenceModel& model, const VisModule& module, ExpectedCalls& out)
{
    expectCall(out, "grBufferClear", {0, 0xff, 0});
    model.pulseLevel = modelPulse(module);
    expectCall(out, "grCullMode", {2});
    expectCall(out, "guTexSource", {model.cloudTexture});
    float half = model.pulseLevel * 0.5f;
    // The drift jumps up by half the pulse but falls by only 0.5 a frame. From 4, a pulse of 50
    // gives 29, and the next frame at the same pulse gives 28.5, since 25 is no longer above the
    // drift.
    if (half > model.driftSpeed)
        model.driftSpeed = model.driftSpeed + half;
    else
        model.driftSpeed = model.driftSpeed - 0.5f;
    if (model.driftSpeed < 4.0f)
        model.driftSpeed = 4.0f;
    expectBackdrop(model, out);
    rippleModel(model);
    // Steps of three degrees from 0 up to 357, then 0 again.
    int advanced = model.spinAngle + 3;
    if (advanced > 359)
        advanced = 0;
    // The first four patches are drawn half a turn ahead. From a spin of 198 the new angle is 201,
    // these patches use 21, and the subtraction after them brings back 201 for the other four and
    // for the next frame.
    model.spinAngle = advanced + 180 > 359 ? advanced + 180 - 360 : advanced + 180;
    expectCall(out, "grCullMode", {1});
    for (int patch : {PATCH_A, PATCH_B, MIRROR_C, MIRROR_D})
        expectPatch(model, patch, out);
    model.spinAngle = model.spinAngle - 180 < 0 ? model.spinAngle - 180 + 360 : model.spinAngle - 180;
    expectCall(out, "grCullMode", {2});
    for (int patch : {PATCH_C, PATCH_D, MIRROR_A, MIRROR_B})
        expectPatch(model, patch, out);
    // Comes after the drawing, so the frame shows the full ripple: a radius raised from 50 to 80
    // is drawn at 80 and stored as 78.
    relaxModel(model);
    expectCall(out, "grBufferSwap", {1});
}

// --- comparison ----------------------------------------------------------------------------

std::string describeCall(const RecordedCall& call)
{
    std::string text = call.name;
    text += "(";
    char number[32];
    for (int i = 0; i < call.argCount; ++i) {
        // Arguments are printed in hexadecimal without a prefix, as in grBufferClear(0 ff 0);
        // float arguments therefore appear as bit patterns.
        snprintf(number, sizeof number, "%s%llx", i ? " " : "", (unsigned long long)call.args[i]);
        text += number;
    }
    for (int i = 0; i < call.textCount; ++i) {
        text += " \"";
        text += call.text[i];
        text += "\"";
    }
    return text + ")";
}

static bool sameCall(const RecordedCall& a, const RecordedCall& b)
{
    // The counts are compared first, so the loops and the memory comparison below cover only
    // entries that both calls have filled.
    if (strcmp(a.name, b.name) != 0 || a.argCount != b.argCount || a.textCount != b.textCount)
        return false;
    if (memcmp(a.args, b.args, sizeof(uint64_t) * a.argCount) != 0)
        return false;
    for (int i = 0; i < a.textCount; ++i)
        if (strcmp(a.text[i], b.text[i]) != 0)
            return false;
    return true;
}

// Counts matches only for triangles where the two precisions differ. It adds up over all
// comparisons until resetProjectionCounts is called.
static long singlePrecisionMatches;

long singlePrecisionProjections(void) { return singlePrecisionMatches; }
void resetProjectionCounts(void) { singlePrecisionMatches = 0; }

// Walks the expected calls against the log from index first onwards and returns an empty string
// when they agree, otherwise a text about the first difference. It adds to doubleProjections
// without clearing it, so the caller sets the starting value, and both counts keep what they
// gained before a difference.
std::string compareWithLog(const ExpectedCalls& expected, int first, int& doubleProjections)
{
    // Checked first, because a log that has lost calls would only produce a misleading report of a
    // missing call.
    if (callLogOverflow())
        return "the call log overflowed";
    int recorded = callLogCount() - first;
    int wantedCount = (int)expected.size();
    // next moves on with every expected call, at only when a recorded one matches. An optional
    // call that was not made is thus passed over without using up a log entry.
    int at = 0, next = 0;
    for (; next < wantedCount; ++next) {
        const ExpectedCall& wanted = expected[next];
        if (at < recorded) {
            const RecordedCall& actual = *callLogEntry(first + at);
            if (sameCall(actual, wanted.call)) {
                if (wanted.hasAlternate)
                    ++singlePrecisionMatches;
                ++at;
                continue;
            }
            if (wanted.hasAlternate && sameCall(actual, wanted.alternate)) {
                ++doubleProjections;
                ++at;
                continue;
            }
        }
        if (wanted.optional)
            continue;
        if (at >= recorded)
            return "expected " + std::to_string(wantedCount) + " calls, recorded " + std::to_string(recorded) +
                   "; first missing: " + describeCall(wanted.call);
        return "call " + std::to_string(at) + ": expected " + describeCall(wanted.call) + "\n   recorded " +
               describeCall(*callLogEntry(first + at));
    }
    // All expected calls were met, but the module made more; these count as a difference too.
    if (at < recorded)
        return "recorded " + std::to_string(recorded - at) + " calls more than expected; first extra: " +
               describeCall(*callLogEntry(first + at));
    return "";
}
