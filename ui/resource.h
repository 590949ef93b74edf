// resource.h - identifiers of the program's resources: dialog templates, their controls, menu, icon.
#pragma once

// Templates, menu and icon.
#define IDD_MAIN 1000
#define IDD_NEWROM 1001
#define IDD_LOOP 1003
#define IDR_MENU 10000
#define IDI_TARN 9000

// Main window (template 1000).
#define IDC_SAMPLE_GROUP 1001
#define IDC_SAMPLE_LIST 1002
#define IDC_SAMPLE_CAP 1003
#define IDC_START_CAP 1004
#define IDC_LOOP_CAP 1005
#define IDC_START 1006
#define IDC_FREE_CAP 1007
#define IDC_OPERATE_GROUP 1008
#define IDC_PLAY 1009
#define IDC_INSERT_LOOPED 1010
#define IDC_INSERT 1011
#define IDC_LOOP 1012
#define IDC_FREE 1013
#define IDC_PITCH 1014
#define IDC_PITCH_CAP 1015
#define IDC_PLAYBACK_GROUP 1016
#define IDC_DELETE 1017

// Menu commands.
#define IDM_OPEN 10002
#define IDM_SAVE 10003
#define IDM_EXIT 10005
#define IDM_ABOUT 10006

// New ROM dialog (template 1001).
#define IDC_NEWROM_TEXT 1002
#define IDC_NEWROM_ADDR 1003
#define IDC_NEWROM_CAP 1004
#define IDC_NEWROM_OK 1005

// Loop start sample dialog (template 1003).
#define IDC_LP_OK 1004
#define IDC_LP_RANGE 1005
#define IDC_LP_START 1006
#define IDC_LP_TEXT 1007
#define IDC_LP_GROUP 1008
#define IDC_LP_ENABLE 1009
#define IDC_LP_RANGE_CAP 1010
#define IDC_LP_START_CAP 1011
