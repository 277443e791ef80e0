<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>velmor::app::Prefs</name>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
    <message>
        <source>%@ will notify your backup as ‘Failure’ if the number of files failed for backup is more than  %d%% of the total files backed up.</source>
        <translation>%@ signalera votre sauvegarde comme « Échec » si le nombre de fichiers dont la sauvegarde a échoué dépasse %d%% du total des fichiers sauvegardés.</translation>
    </message>
    <message>
        <source>&amp;Full path</source>
        <translation>C&amp;hemin complet</translation>
    </message>
    <message>
        <source>&amp;Partial name</source>
        <translation>Nom &amp;partiel</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Enregistrer</translation>
    </message>
    <message>
        <source>&amp;Throttle value</source>
        <translation>&amp;Limite</translation>
    </message>
    <message>
        <source>10 Minutes</source>
        <translation>10 minutes</translation>
    </message>
    <message>
        <source>30 Minutes</source>
        <translation>30 minutes</translation>
    </message>
    <message>
        <source>60 Minutes</source>
        <translation>60 minutes</translation>
    </message>
    <message>
        <source>Add a name (Alt+N)</source>
        <translation>Ajouter un nom (Alt+N)</translation>
    </message>
    <message>
        <source>Add files and folders (Alt+A)</source>
        <translation>Ajouter des fichiers et des dossiers (Alt+A)</translation>
    </message>
    <message>
        <source>Add the backup folders of these drives to your backup:</source>
        <translation>Ajouter à votre sauvegarde les dossiers de sauvegarde de ces disques :</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Avancé</translation>
    </message>
    <message>
        <source>Alert me when no scheduled backup succeeded for</source>
        <translation>M'avertir si aucune sauvegarde planifiée n'a réussi depuis</translation>
    </message>
    <message>
        <source>at</source>
        <translation>à</translation>
    </message>
    <message>
        <source>Back up changed files &amp;continuously</source>
        <translation>Sauvegarder les fichiers modifiés en &amp;continu</translation>
    </message>
    <message>
        <source>Backup is in progress. Click on 'Yes' if you wish to restart the ongoing backup and save exclude settings. Click 'No' otherwise.</source>
        <translation>Une sauvegarde est en cours. Cliquez sur « Oui » pour redémarrer la sauvegarde en cours et enregistrer les exclusions. Sinon, cliquez sur « Non ».</translation>
    </message>
    <message>
        <source>Backup is in progress. Click on 'Yes' if you wish to restart the ongoing backup, click 'No' otherwise.</source>
        <translation>Une sauvegarde est en cours. Cliquez sur « Oui » pour redémarrer la sauvegarde en cours, sinon sur « Non ».</translation>
    </message>
    <message>
        <source>Backup location on your Dunmeer account</source>
        <translation>Emplacement de sauvegarde sur votre compte Dunmeer</translation>
    </message>
    <message>
        <source>Backup set verification</source>
        <translation>Vérification du jeu de sauvegarde</translation>
    </message>
    <message>
        <source>Bandwidth</source>
        <translation>Bande passante</translation>
    </message>
    <message>
        <source>Bandwidth throttle</source>
        <translation>Limitation de la bande passante</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Choose files and folders to exclude</source>
        <translation>Choisir les fichiers et dossiers à exclure</translation>
    </message>
    <message>
        <source>Computer name</source>
        <translation>Nom de l'ordinateur</translation>
    </message>
    <message>
        <source>Continuous backup</source>
        <translation>Sauvegarde continue</translation>
    </message>
    <message>
        <source>Continuous backup backs up the files you change as you work, at the interval you choose.</source>
        <translation>La sauvegarde continue sauvegarde les fichiers que vous modifiez pendant votre travail, à l'intervalle choisi.</translation>
    </message>
    <message>
        <source>Days</source>
        <translation>Jours</translation>
    </message>
    <message>
        <source>days</source>
        <translation>jours</translation>
    </message>
    <message>
        <source>e&amp;very</source>
        <translation>&amp;tous les</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Anglais</translation>
    </message>
    <message>
        <source>Every %1 days, when more than %2 % of the files changed</source>
        <translation>Tous les %1 jours, lorsque plus de %2 % des fichiers ont changé</translation>
    </message>
    <message>
        <source>Exclude hidden files and folders</source>
        <translation>Exclure les fichiers et dossiers cachés</translation>
    </message>
    <message>
        <source>Exclusions</source>
        <translation>Exclusions</translation>
    </message>
    <message>
        <source>French</source>
        <translation>Français</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Général</translation>
    </message>
    <message>
        <source>German</source>
        <translation>Allemand</translation>
    </message>
    <message>
        <source>Locked</source>
        <translation>Verrouillé</translation>
    </message>
    <message>
        <source>Mac in use</source>
        <translation>Mac utilisé</translation>
    </message>
    <message>
        <source>minutes</source>
        <translation>minutes</translation>
    </message>
    <message>
        <source>not in use</source>
        <translation>non utilisé</translation>
    </message>
    <message>
        <source>Notify me of software updates</source>
        <translation>M'informer des mises à jour du logiciel</translation>
    </message>
    <message>
        <source>Now</source>
        <translation>Maintenant</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>On selecting this option, %@ will notify your backup as ‘Failure’ if the number of files missing for backup is more than  %d%% of the total files backed up.</source>
        <translation>Avec cette option, %@ signalera votre sauvegarde comme « Échec » si le nombre de fichiers manquants dépasse %d%% du total des fichiers sauvegardés.</translation>
    </message>
    <message>
        <source>Or</source>
        <translation>Ou</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>Chemin</translation>
    </message>
    <message>
        <source>Periodic cleanup</source>
        <translation>Nettoyage périodique</translation>
    </message>
    <message>
        <source>Power off the computer after a scheduled job</source>
        <translation>Éteindre l'ordinateur après une tâche planifiée</translation>
    </message>
    <message>
        <source>Real time</source>
        <translation>Temps réel</translation>
    </message>
    <message>
        <source>Report a backup as failed when more files than this are missing:</source>
        <translation>Signaler l'échec d'une sauvegarde si la part de fichiers manquants dépasse :</translation>
    </message>
    <message>
        <source>Report a backup as failed when more files than this failed:</source>
        <translation>Signaler l'échec d'une sauvegarde si la part de fichiers en échec dépasse :</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Show hidden files</source>
        <translation>Afficher les fichiers cachés</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>Espagnol</translation>
    </message>
    <message>
        <source>Start the %@ tray icon on system startup</source>
        <translation>Lancer l’icône %@ de la zone de notification au démarrage du système</translation>
    </message>
    <message>
        <source>Start the backup after</source>
        <translation>Lancer la sauvegarde après</translation>
    </message>
    <message>
        <source>State</source>
        <translation>État</translation>
    </message>
    <message>
        <source>Stop scheduled backups when the battery is below</source>
        <translation>Arrêter les sauvegardes planifiées quand la batterie est sous</translation>
    </message>
    <message>
        <source>The scheduled backup will automatically stop when battery is %@ percent</source>
        <translation>La sauvegarde planifiée s'arrêtera automatiquement quand la batterie sera à %@ pour cent</translation>
    </message>
    <message>
        <source>There are no backup drives</source>
        <translation>Aucun disque de sauvegarde</translation>
    </message>
    <message>
        <source>This computer name cannot be used.</source>
        <translation>Ce nom d'ordinateur ne peut pas être utilisé.</translation>
    </message>
    <message>
        <source>This option has been locked by Administrator. Contact your Administrator to unlock it.</source>
        <translation>Cette option a été verrouillée par l'administrateur. Contactez votre administrateur pour la déverrouiller.</translation>
    </message>
    <message>
        <source>This option helps you to set %@ to work if your computer connect through a proxy.</source>
        <translation>Cette option vous aide à configurer %@ si votre ordinateur se connecte par un proxy.</translation>
    </message>
    <message>
        <source>Backup drive</source>
        <translation>Disque de sauvegarde</translation>
    </message>
    <message>
        <source>Upload multiple file chunks</source>
        <translation>Envoyer plusieurs segments de fichier à la fois</translation>
    </message>
    <message>
        <source>Use a different limit while the computer is not in use</source>
        <translation>Utiliser une autre limite quand l'ordinateur n'est pas utilisé</translation>
    </message>
    <message>
        <source>Use a monochrome tray icon</source>
        <translation>Utiliser une icône monochrome dans la zone de notification</translation>
    </message>
    <message>
        <source>Verify the backup set every</source>
        <translation>Vérifier le jeu de sauvegarde tous les</translation>
    </message>
    <message>
        <source>Wake the computer from sleep for scheduled jobs</source>
        <translation>Sortir l'ordinateur de veille pour les tâches planifiées</translation>
    </message>
    <message>
        <source>You are changing the application language to %@. The %@ application will restart automatically to apply the changes. Do you want to proceed?</source>
        <translation>Vous changez la langue de l'application en %@. L'application %@ va redémarrer automatiquement pour appliquer les modifications. Voulez-vous continuer ?</translation>
    </message>
</context>
</TS>
