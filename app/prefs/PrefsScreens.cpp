// The preference screens are interfaces with empty defaults; this source gives the folder's library its
// one object file.
#include "app/prefs/AdvanceViewController.h"
#include "app/prefs/ExcludeViewController.h"
#include "app/prefs/NetworkViewController.h"
#include "app/prefs/SettingsViewController.h"
