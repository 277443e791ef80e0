<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>velmor::app::Prefs</name>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
    <message>
        <source>%@ will notify your backup as ‘Failure’ if the number of files failed for backup is more than  %d%% of the total files backed up.</source>
        <translation>%@ notificará su copia de seguridad como «Error» si el número de archivos que no se pudieron copiar supera el %d%% del total de archivos copiados.</translation>
    </message>
    <message>
        <source>&amp;Full path</source>
        <translation>&amp;Ruta completa</translation>
    </message>
    <message>
        <source>&amp;Partial name</source>
        <translation>Nombre &amp;parcial</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Guardar</translation>
    </message>
    <message>
        <source>&amp;Throttle value</source>
        <translation>&amp;Límite</translation>
    </message>
    <message>
        <source>10 Minutes</source>
        <translation>10 minutos</translation>
    </message>
    <message>
        <source>30 Minutes</source>
        <translation>30 minutos</translation>
    </message>
    <message>
        <source>60 Minutes</source>
        <translation>60 minutos</translation>
    </message>
    <message>
        <source>Add a name (Alt+N)</source>
        <translation>Añadir un nombre (Alt+N)</translation>
    </message>
    <message>
        <source>Add files and folders (Alt+A)</source>
        <translation>Añadir archivos y carpetas (Alt+A)</translation>
    </message>
    <message>
        <source>Add the backup folders of these drives to your backup:</source>
        <translation>Añadir a su copia de seguridad las carpetas de copia de estas unidades:</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Avanzado</translation>
    </message>
    <message>
        <source>Alert me when no scheduled backup succeeded for</source>
        <translation>Avisarme si ninguna copia programada se ha completado en</translation>
    </message>
    <message>
        <source>at</source>
        <translation>a las</translation>
    </message>
    <message>
        <source>Back up changed files &amp;continuously</source>
        <translation>Copiar &amp;continuamente los archivos modificados</translation>
    </message>
    <message>
        <source>Backup is in progress. Click on 'Yes' if you wish to restart the ongoing backup and save exclude settings. Click 'No' otherwise.</source>
        <translation>Hay una copia de seguridad en curso. Haga clic en «Sí» para reiniciarla y guardar las exclusiones. En caso contrario, haga clic en «No».</translation>
    </message>
    <message>
        <source>Backup is in progress. Click on 'Yes' if you wish to restart the ongoing backup, click 'No' otherwise.</source>
        <translation>Hay una copia de seguridad en curso. Haga clic en «Sí» para reiniciarla o en «No» en caso contrario.</translation>
    </message>
    <message>
        <source>Backup location on your Dunmeer account</source>
        <translation>Ubicación de la copia en su cuenta Dunmeer</translation>
    </message>
    <message>
        <source>Backup set verification</source>
        <translation>Verificación del conjunto de copia</translation>
    </message>
    <message>
        <source>Bandwidth</source>
        <translation>Ancho de banda</translation>
    </message>
    <message>
        <source>Bandwidth throttle</source>
        <translation>Limitación del ancho de banda</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Choose files and folders to exclude</source>
        <translation>Elegir los archivos y carpetas que excluir</translation>
    </message>
    <message>
        <source>Computer name</source>
        <translation>Nombre del equipo</translation>
    </message>
    <message>
        <source>Continuous backup</source>
        <translation>Copia continua</translation>
    </message>
    <message>
        <source>Continuous backup backs up the files you change as you work, at the interval you choose.</source>
        <translation>La copia continua guarda los archivos que modifica mientras trabaja, con el intervalo que elija.</translation>
    </message>
    <message>
        <source>Days</source>
        <translation>Días</translation>
    </message>
    <message>
        <source>days</source>
        <translation>días</translation>
    </message>
    <message>
        <source>e&amp;very</source>
        <translation>ca&amp;da</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Inglés</translation>
    </message>
    <message>
        <source>Every %1 days, when more than %2 % of the files changed</source>
        <translation>Cada %1 días, cuando ha cambiado más del %2 % de los archivos</translation>
    </message>
    <message>
        <source>Exclude hidden files and folders</source>
        <translation>Excluir archivos y carpetas ocultos</translation>
    </message>
    <message>
        <source>Exclusions</source>
        <translation>Exclusiones</translation>
    </message>
    <message>
        <source>French</source>
        <translation>Francés</translation>
    </message>
    <message>
        <source>General</source>
        <translation>General</translation>
    </message>
    <message>
        <source>German</source>
        <translation>Alemán</translation>
    </message>
    <message>
        <source>Locked</source>
        <translation>Bloqueado</translation>
    </message>
    <message>
        <source>Mac in use</source>
        <translation>Mac en uso</translation>
    </message>
    <message>
        <source>minutes</source>
        <translation>minutos</translation>
    </message>
    <message>
        <source>not in use</source>
        <translation>sin uso</translation>
    </message>
    <message>
        <source>Notify me of software updates</source>
        <translation>Avisarme de las actualizaciones del programa</translation>
    </message>
    <message>
        <source>Now</source>
        <translation>Ahora</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>On selecting this option, %@ will notify your backup as ‘Failure’ if the number of files missing for backup is more than  %d%% of the total files backed up.</source>
        <translation>Con esta opción, %@ notificará su copia de seguridad como «Error» si el número de archivos que faltan supera el %d%% del total de archivos copiados.</translation>
    </message>
    <message>
        <source>Or</source>
        <translation>O</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>Ruta</translation>
    </message>
    <message>
        <source>Periodic cleanup</source>
        <translation>Limpieza periódica</translation>
    </message>
    <message>
        <source>Power off the computer after a scheduled job</source>
        <translation>Apagar el equipo después de una tarea programada</translation>
    </message>
    <message>
        <source>Real time</source>
        <translation>Tiempo real</translation>
    </message>
    <message>
        <source>Report a backup as failed when more files than this are missing:</source>
        <translation>Notificar una copia como fallida si faltan más archivos que:</translation>
    </message>
    <message>
        <source>Report a backup as failed when more files than this failed:</source>
        <translation>Notificar una copia como fallida si fallan más archivos que:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Show hidden files</source>
        <translation>Mostrar archivos ocultos</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>Español</translation>
    </message>
    <message>
        <source>Start the %@ tray icon on system startup</source>
        <translation>Iniciar el icono de %@ en la bandeja del sistema al arrancar</translation>
    </message>
    <message>
        <source>Start the backup after</source>
        <translation>Iniciar la copia tras</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Estado</translation>
    </message>
    <message>
        <source>Stop scheduled backups when the battery is below</source>
        <translation>Detener las copias programadas cuando la batería baje de</translation>
    </message>
    <message>
        <source>The scheduled backup will automatically stop when battery is %@ percent</source>
        <translation>La copia programada se detendrá automáticamente cuando la batería esté al %@ por ciento</translation>
    </message>
    <message>
        <source>There are no backup drives</source>
        <translation>No hay unidades de copia de seguridad</translation>
    </message>
    <message>
        <source>This computer name cannot be used.</source>
        <translation>Este nombre de equipo no se puede usar.</translation>
    </message>
    <message>
        <source>This option has been locked by Administrator. Contact your Administrator to unlock it.</source>
        <translation>El administrador ha bloqueado esta opción. Póngase en contacto con su administrador para desbloquearla.</translation>
    </message>
    <message>
        <source>This option helps you to set %@ to work if your computer connect through a proxy.</source>
        <translation>Esta opción le ayuda a configurar %@ si su equipo se conecta a través de un proxy.</translation>
    </message>
    <message>
        <source>Backup drive</source>
        <translation>Unidad de copia de seguridad</translation>
    </message>
    <message>
        <source>Upload multiple file chunks</source>
        <translation>Subir varios fragmentos de archivo a la vez</translation>
    </message>
    <message>
        <source>Use a different limit while the computer is not in use</source>
        <translation>Usar otro límite mientras el equipo no está en uso</translation>
    </message>
    <message>
        <source>Use a monochrome tray icon</source>
        <translation>Usar un icono monocromo en la bandeja del sistema</translation>
    </message>
    <message>
        <source>Verify the backup set every</source>
        <translation>Verificar el conjunto de copia cada</translation>
    </message>
    <message>
        <source>Wake the computer from sleep for scheduled jobs</source>
        <translation>Activar el equipo del reposo para las tareas programadas</translation>
    </message>
    <message>
        <source>You are changing the application language to %@. The %@ application will restart automatically to apply the changes. Do you want to proceed?</source>
        <translation>Va a cambiar el idioma de la aplicación a %@. La aplicación %@ se reiniciará automáticamente para aplicar los cambios. ¿Desea continuar?</translation>
    </message>
</context>
</TS>
