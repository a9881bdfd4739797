import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app';
import { WindowFailure } from './ui/failure-boundary';
import './theme.css';
import './shell/shell.css';

const root = document.getElementById('root');
if (!root) throw new Error('index.html has no #root');
createRoot(root).render(
  <StrictMode>
    <WindowFailure reload={() => window.location.reload()}>
      <App />
    </WindowFailure>
  </StrictMode>,
);
