// main.cpp - the program's entry: makes its folder current, checks for the encoder, runs the window.
#include <windows.h>

#include "dialogmain.h"
#include "files/FileIO.h"
#include "resource.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // The encoder and the scratch files are found by bare name in the program's folder.
    if (!FIOSetCurDir()) {
        MessageBoxA(NULL, "The program's folder path is too long.", "Error", MB_ICONERROR);
        return 0;
    }
    if (GetFileAttributesA("snesbrr.exe") == INVALID_FILE_ATTRIBUTES) {
        MessageBoxA(NULL, "snesbrr.exe is inaccessable", "Error", MB_ICONERROR);
        return 0;
    }
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), NULL, dlgProc, 0);
    return 0;
}
