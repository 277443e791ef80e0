// Most restore-side screens are interfaces with empty defaults; this source checks that their headers
// stand alone.
#include "app/restore/RemoteFileManagers.h"
#include "app/restore/SearchViewController.h"
#include "app/restore/TrashViewController.h"
#include "app/restore/VersionViewController.h"
