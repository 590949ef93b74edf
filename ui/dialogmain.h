// dialogmain.h - the main window, the New ROM dialog and the Loop start sample dialog.
#pragma once
#include <windows.h>

// Main window (template 1000): opens in the no-ROM state, carries every command.
INT_PTR CALLBACK dlgProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
// New ROM dialog (template 1001): ends with the accepted bank offset, 0 when cancelled.
INT_PTR CALLBACK dlgProcp(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
// Loop start sample dialog (template 1003): ends with 0 when the main window should
// refresh (inserted, or nothing chosen), 1 when cancelled.
INT_PTR CALLBACK dlgProcLP(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);

// Control operations of the main window; each looks its controls up by ID every time.
void ResetControls(HWND wnd);    // the no-ROM state: list emptied, commands disabled
void SetupControls(HWND wnd);    // the ROM-loaded state with entry 0 selected, pitch "1000"
void UpdateUsed(HWND wnd);       // refills the list with the 64 slots
void UpdateBtnEdt(HWND wnd);     // enables the commands that fit the selected slot
void ComboChange(HWND wnd);      // labels of the selected slot, then UpdateBtnEdt
void UpdateComboTxt(HWND wnd);   // rewrites the selected entry
void UpdateFreeSpace(HWND wnd);  // the free-space label
void ZeroText(HWND wnd);         // the labels and the pitch field as the template has them
