import { render } from 'preact';
import './styles.css';
import { pageStorage } from './glossary/storage';
import { invoke, windowLabel } from './studio/bridge';
import { StudioClient } from './studio/client';
import { Captions } from './ui/Captions';
import { EnvContext } from './ui/context';
import { Workbench } from './ui/Workbench';

const root = document.getElementById('app')!;
const client = new StudioClient(invoke);

if (windowLabel() === 'captions') {
  document.title = 'Corvantine · 悬浮字幕';
  document.body.classList.add('captions-window');
  render(<Captions client={client} />, root);
} else {
  const env = { client, invoke, storage: pageStorage() };
  render(
    <EnvContext.Provider value={env}>
      <Workbench env={env} />
    </EnvContext.Provider>,
    root,
  );
}
