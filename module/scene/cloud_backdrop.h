// The cloud backdrop: a fan of eight triangles over the whole display, scrolled towards its centre.
#pragma once

void buildBackdrop(void);
void drawBackdrop(float speed);
